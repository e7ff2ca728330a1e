// A page with the shared dialogs on it for the browser tests: a till shell that knows one manager PIN and a
// screen that writes down the scans it is given.
import { mount } from 'svelte';
import '../../src/lib/styles/index.css';
import ApprovalDialogs from '../../src/lib/ApprovalDialogs.svelte';
import { appStore } from '../../src/lib/appStore.svelte';
import { approvalsStore, type ConfirmOptions } from '../../src/lib/approvals.svelte';
import type { Approval } from '../../src/lib/bridge';

const MANAGER_PIN = '2580';

export interface DialogsPage {
  answers: unknown[];
  scans: string[];
  askManager(permission: string, reason: string): void;
  confirm(options: ConfirmOptions): void;
  scan(code: string): void;
}

declare global {
  interface Window {
    dialogs: DialogsPage;
  }
}

window.vorlekShell = {
  async invoke(key, args) {
    if (key !== 'plugin:vorlek-pos|verify_manager') throw { code: 'unknown', message: `no ${key}` };
    if (args.pin !== MANAGER_PIN) throw { code: 'approval_refused', message: 'refused', detail: {} };
    const approval: Approval = {
      approval_uuid: 'appr-1',
      manager_staff_uuid: 'staff-2',
      manager_name: 'Otieno',
      permission: String(args.permission),
      approved_at: 1766000001000,
    };
    return approval;
  },
  pictureAddress(path) {
    return path;
  },
  async listen() {
    return () => {};
  },
};

const page: DialogsPage = {
  answers: [],
  scans: [],
  askManager(permission, reason) {
    void approvalsStore.askManager(permission, reason).then((answer) => page.answers.push(answer));
  },
  confirm(options) {
    void approvalsStore.confirm(options).then((answer) => page.answers.push(answer));
  },
  scan(code) {
    appStore.scans.deliver(code);
  },
};
appStore.scans.push((code) => page.scans.push(code));
window.dialogs = page;

mount(ApprovalDialogs, { target: document.getElementById('app')! });
