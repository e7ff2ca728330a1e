// The frontend's one road into the till core.
export { tillCommands, type TillCommands } from './commands';
export { CommandFailure, toCommandFailure } from './failure';
export { invokeCommand, onBootstrapProgress, onCommandFailure, onTillEvent, type FailureListener } from './invoke';
export type * from './records';
export { useTransport, type ShellFacilities, type Transport } from './transport';
