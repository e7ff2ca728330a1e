// The setup wizard's own state and its moves between steps. Each move starts a new visit; a step keeps the
// visit it was shown for and drops whatever arrives once that visit is over.
import type { AppStore } from '../../lib/appStore.svelte';
import type { StepDirection } from '../../lib/motion.svelte';
import type { PrinterRecord } from '../../lib/printerSetup';
import { firstStep, PRODUCTION_SERVER, redirected, STEPS, type Step } from './wizard';

type WizardStore = Pick<AppStore, 'tillState' | 'switchingBusiness' | 'setupStep' | 'switchBusiness'>;

export class SetupWizardState {
  step = $state<Step>('welcome');
  visit = $state(1);
  direction = $state<StepDirection>('forward');
  /** The back office the till enrols with. */
  server = $state(PRODUCTION_SERVER);
  printer = $state.raw<PrinterRecord | null>(null);
  noPrinter = $state(false);
  scannerSaved = $state(false);
  approved = $state(false);
  finishing = $state(false);
  /** Work in progress reported by the current step. */
  working = $state(false);
  logoClicks = $state(0);
  readonly busy: boolean = $derived(this.working || this.finishing);

  private leaving: (() => void)[] = [];
  private closed = false;

  constructor(private readonly store: WizardStore) {
    const switching = store.switchingBusiness;
    if (switching?.server) this.server = switching.server;
    this.step = firstStep(store.tillState, switching !== null);
    store.setupStep = this.step;
  }

  isCurrent(visit: number): boolean {
    return !this.closed && visit === this.visit;
  }

  /** Runs when the current visit ends (a move, or the wizard closing). */
  onLeave(action: () => void): void {
    if (this.closed) action();
    else this.leaving.push(action);
  }

  move(to: Step): void {
    if (this.closed) return;
    const target = redirected(to, this.store.tillState);
    this.runLeaveActions();
    this.direction = STEPS.indexOf(target) >= STEPS.indexOf(this.step) ? 'forward' : 'back';
    this.working = false;
    this.visit += 1;
    this.step = target;
    this.store.setupStep = target;
  }

  /** Where the current step's back action goes, or null when it has none. */
  backTarget(): Step | null {
    switch (this.step) {
      case 'approve':
        return this.approved ? null : 'welcome';
      case 'drawer':
        return 'printer';
      case 'scanner':
        return this.noPrinter || this.printer === null ? 'printer' : 'drawer';
      case 'done':
        return 'scanner';
      default:
        return null;
    }
  }

  back(): void {
    const target = this.backTarget();
    if (target === null || this.busy) return;
    if (this.step === 'approve') this.store.switchBusiness(null);
    this.move(target);
  }

  close(): void {
    this.runLeaveActions();
    this.closed = true;
  }

  private runLeaveActions(): void {
    for (const action of this.leaving.splice(0)) action();
  }
}
