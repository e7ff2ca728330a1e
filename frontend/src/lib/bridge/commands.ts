// One wrapper per till command. Each builds the argument object with its keys in the order given here
// (the core reads them by name; the order is kept so that calls read the same everywhere) and hands it to
// invokeCommand. A result type may be named by the caller where it is not fixed here.
import { invokeCommand as call } from './invoke';
import type { Approval, DeviceStatus, JsonObject, JsonValue, Session } from './records';

type Maybe<T> = T | null;

export const tillCommands = {
  // Setup, sign-in and sync.
  state: <T = DeviceStatus>() => call<T>('state'),
  systemCheck: <T = unknown>() => call<T>('system_check'),
  beginEnrolment: <T = unknown>(apiBaseUrl: string) => call<T>('begin_enrolment', { apiBaseUrl }),
  pollEnrolment: <T = unknown>(code: JsonValue) => call<T>('poll_enrolment', { code }),
  bootstrap: <T = null>() => call<T>('bootstrap'),
  screenSettings: <T = unknown>() => call<T>('screen_settings'),
  localPreferences: <T = unknown>() => call<T>('local_preferences'),
  saveLocalPreferences: <T = unknown>(preferences: JsonObject, session?: Maybe<Session>, approval?: Maybe<Approval>) =>
    call<T>('save_local_preferences', { preferences, session, approval }),
  completeSetup: <T = unknown>() => call<T>('complete_setup'),
  staffForSignIn: <T = unknown>() => call<T>('staff_for_sign_in'),
  signIn: <T = Session>(staffUuid: string, pin: string) => call<T>('sign_in', { staffUuid, pin }),
  signOut: <T = unknown>(session: Session) => call<T>('sign_out', { session }),
  lockTill: <T = null>(session: Session) => call<T>('lock_till', { session }),
  tillLock: <T = unknown>() => call<T>('till_lock'),
  unlockTill: <T = null>() => call<T>('unlock_till'),
  verifyManager: <T = Approval>(pin: string, permission: string) => call<T>('verify_manager', { pin, permission }),
  unlockStaff: <T = unknown>(staffUuid: string, approval?: Maybe<Approval>) =>
    call<T>('unlock_staff', { staffUuid, approval }),
  syncNow: <T = unknown>() => call<T>('sync_now'),
  requestSync: <T = unknown>() => call<T>('request_sync'),
  syncStatus: <T = unknown>() => call<T>('sync_status'),
  syncProblems: <T = unknown>() => call<T>('sync_problems'),
  checkConnection: <T = unknown>() => call<T>('check_connection'),
  hubStatus: <T = unknown>() => call<T>('hub_status'),
  rememberHub: <T = unknown>(address: string) => call<T>('remember_hub', { address }),
  diagnosticsBundle: <T = unknown>(destination: string) => call<T>('diagnostics_bundle', { destination }),
  restoreLatestBackup: <T = unknown>(approval?: Maybe<Approval>) => call<T>('restore_latest_backup', { approval }),
  releaseMutation: <T = unknown>(mutationUuid: string, approval?: Maybe<Approval>) =>
    call<T>('release_mutation', { mutationUuid, approval }),
  unsyncedRecordCount: <T = number>() => call<T>('unsynced_record_count'),
  signOutOfTill: <T = unknown>(session: Session, approval?: Maybe<Approval>, typedConfirmation?: Maybe<string>) =>
    call<T>('sign_out_of_till', { session, approval, typedConfirmation }),
  quickSignInOn: <T = boolean>() => call<T>('quick_sign_in_on'),
  signInWithPin: <T = Session>(pin: string) => call<T>('sign_in_with_pin', { pin }),
  unlockQuickSignIn: <T = unknown>(approval?: Maybe<Approval>) => call<T>('unlock_quick_sign_in', { approval }),
  resendAfterDependency: <T = unknown>(mutationUuid: string, approval?: Maybe<Approval>) =>
    call<T>('resend_after_dependency', { mutationUuid, approval }),

  // Sale screens.
  searchCatalogue: <T = unknown>(query: string, limit: number = 40) => call<T>('search_catalogue', { query, limit }),
  lookupCode: <T = unknown>(scanned: string) => call<T>('lookup_code', { scanned }),
  quickKeys: <T = unknown>(layoutUuid: Maybe<string> = null) => call<T>('quick_keys', { layoutUuid }),
  categories: <T = unknown>() => call<T>('categories'),
  categoryItems: <T = unknown>(categoryUuid: string) => call<T>('category_items', { categoryUuid }),
  allItems: <T = unknown>() => call<T>('all_items'),
  itemImages: <T = Record<string, string>>() => call<T>('item_images'),
  itemOptions: <T = unknown>(itemUuid: string) => call<T>('item_options', { itemUuid }),
  findCustomer: <T = unknown>(phone: string) => call<T>('find_customer', { phone }),
  customer: <T = unknown>(customerUuid: string) => call<T>('customer', { customerUuid }),
  createCustomer: <T = unknown>(session: Session, phone: string, name: Maybe<string>, smsOffersConsent: boolean) =>
    call<T>('create_customer', { session, input: { phone, name, sms_offers_consent: smsOffersConsent } }),
  priceCart: <T = unknown>(session: Session, cart: JsonObject, approvals: Approval[]) =>
    call<T>('price_cart', { session, cart, approvals }),
  completeSale: <T = unknown>(session: Session, cart: JsonObject, tenders: JsonObject[], approvals: Approval[]) =>
    call<T>('complete_sale', { session, cart, tenders, approvals }),
  parkSale: <T = unknown>(session: Session, cart: JsonObject, label: string, ownerStaffUuid: Maybe<string> = null) =>
    call<T>('park_sale', { session, cart, label, ownerStaffUuid }),
  parkedSales: <T = unknown>() => call<T>('parked_sales'),
  recallSale: <T = unknown>(id: string) => call<T>('recall_sale', { id }),
  discardParkedSale: <T = unknown>(session: Session, id: string, reason: string) =>
    call<T>('discard_parked_sale', { session, id, reason }),
  recordCartCleared: <T = unknown>(session: Session, cartStartedAt: number, lineCount: number, totalCents: number,
    approval?: Maybe<Approval>) =>
    call<T>('record_cart_cleared', { session, cartStartedAt, lineCount, totalCents, approval }),
  recentSales: <T = unknown>(query: Maybe<string> = null) => call<T>('recent_sales', { query }),
  voidSale: <T = unknown>(session: Session, saleUuid: string, reason: string, approval?: Maybe<Approval>) =>
    call<T>('void_sale', { session, saleUuid, reason, approval }),
  classifyInput: <T = unknown>(keystrokes: { key: string; at_ms: number }[]) => call<T>('classify_input', { keystrokes }),
  mpesaPayments: <T = unknown>() => call<T>('mpesa_payments'),
  saveOpenSale: <T = unknown>(session: Session, sale: JsonValue) => call<T>('save_open_sale', { session, sale }),
  openSale: <T = unknown>() => call<T>('open_sale'),
  clearOpenSale: <T = unknown>() => call<T>('clear_open_sale'),
  reserveMpesaPayment: <T = unknown>(paymentUuid: string) => call<T>('reserve_mpesa_payment', { paymentUuid }),
  releaseMpesaPayment: <T = unknown>(paymentUuid: string) => call<T>('release_mpesa_payment', { paymentUuid }),
  birthdayTreatFor: <T = unknown>(customerUuid: string) => call<T>('birthday_treat_for', { customerUuid }),
  applyBirthdayTreat: <T = unknown>(session: Session, saleUuid: string, grantUuid: string) =>
    call<T>('apply_birthday_treat', { session, saleUuid, grantUuid }),
  tenderProgress: <T = unknown>(totalCents: number, tenders: JsonObject[]) =>
    call<T>('tender_progress', { totalCents, tenders }),

  // Shifts, returns, exchanges and bottle deposits.
  findSaleForReturn: <T = unknown>(receiptNumberOrUuid: string) =>
    call<T>('find_sale_for_return', { receiptNumberOrUuid }),
  recordReturn: <T = unknown>(session: Session, input: JsonObject, approval?: Maybe<Approval>) =>
    call<T>('record_return', { session, input, approval }),
  depositItems: <T = unknown>() => call<T>('deposit_items'),
  refundDeposits: <T = unknown>(session: Session, input: JsonObject, approval?: Maybe<Approval>) =>
    call<T>('refund_deposits', { session, input, approval }),
  // The float always comes out of the drawer at this till.
  openShift: <T = unknown>(session: Session, openingFloatCents: number, floatNote: Maybe<string>) =>
    call<T>('open_shift', { session, openingFloatCents, floatSource: 'drawer', floatNote }),
  currentShift: <T = unknown>() => call<T>('current_shift'),
  recordCashEvent: <T = unknown>(session: Session, input: JsonObject, approval?: Maybe<Approval>) =>
    call<T>('record_cash_event', { session, input, approval }),
  xReport: <T = unknown>(session: Session) => call<T>('x_report', { session }),
  closeShift: <T = unknown>(session: Session, count: JsonObject) => call<T>('close_shift', { session, count }),
  previewReturn: <T = unknown>(input: JsonObject) => call<T>('preview_return', { input }),
  openExchange: <T = unknown>() => call<T>('open_exchange'),
  startExchange: <T = unknown>(session: Session, input: JsonObject, approval?: Maybe<Approval>) =>
    call<T>('start_exchange', { session, input, approval }),
  completeExchange: <T = unknown>(session: Session, cart: JsonObject, tenders: JsonObject[], approvals: Approval[]) =>
    call<T>('complete_exchange', { session, cart, tenders, approvals }),
  refundOpenExchange: <T = unknown>(session: Session, refundReference: Maybe<string>) =>
    call<T>('refund_open_exchange', { session, refundReference }),
  savedShiftCount: <T = unknown>() => call<T>('saved_shift_count'),

  // Restaurant screens.
  restaurantView: <T = unknown>() => call<T>('restaurant_view'),
  tab: <T = unknown>(session: Session, saleUuid: string) => call<T>('tab', { session, saleUuid }),
  dishOptions: <T = unknown>(itemUuid: string) => call<T>('dish_options', { itemUuid }),
  openTab: <T = unknown>(session: Session, input: JsonObject) => call<T>('open_tab', { session, input }),
  addToTab: <T = unknown>(session: Session, saleUuid: string, dishes: JsonValue[], ageConfirmed: boolean) =>
    call<T>('add_to_tab', { session, saleUuid, dishes, ageConfirmed }),
  voidTabLine: <T = unknown>(session: Session, saleUuid: string, lineUuid: string, reason: Maybe<string>,
    approval?: Maybe<Approval>) => call<T>('void_tab_line', { session, saleUuid, lineUuid, reason, approval }),
  changeTabLineQuantity: <T = unknown>(session: Session, saleUuid: string, lineUuid: string, change: JsonValue,
    ageConfirmed: boolean) => call<T>('change_tab_line_quantity', { session, saleUuid, lineUuid, change, ageConfirmed }),
  sendTab: <T = unknown>(session: Session, saleUuid: string, course: JsonValue) =>
    call<T>('send_tab', { session, saleUuid, course }),
  moveTab: <T = unknown>(session: Session, saleUuid: string, tableUuid: string) =>
    call<T>('move_tab', { session, saleUuid, tableUuid }),
  changeTabDetails: <T = unknown>(session: Session, saleUuid: string, details: JsonObject) =>
    call<T>('change_tab_details', { session, saleUuid, details }),
  mergeTabs: <T = unknown>(session: Session, intoSaleUuid: string, fromSaleUuid: string) =>
    call<T>('merge_tabs', { session, intoSaleUuid, fromSaleUuid }),
  changeWaiter: <T = unknown>(session: Session, saleUuid: string, waiterStaffUuid: string, approval?: Maybe<Approval>) =>
    call<T>('change_waiter', { session, saleUuid, waiterStaffUuid, approval }),
  setTabCustomer: <T = unknown>(session: Session, saleUuid: string, customerUuid: Maybe<string>) =>
    call<T>('set_tab_customer', { session, saleUuid, customerUuid }),
  printBill: <T = unknown>(session: Session, saleUuid: string, guests: JsonValue) =>
    call<T>('print_bill', { session, saleUuid, guests }),
  splitTab: <T = unknown>(session: Session, saleUuid: string, groups: JsonValue[]) =>
    call<T>('split_tab', { session, saleUuid, groups }),
  payTab: <T = unknown>(session: Session, saleUuid: string, tenders: JsonObject[], approvals: Approval[],
    ageConfirmed: boolean, depositExtra: JsonValue = null) =>
    call<T>('pay_tab', { session, saleUuid, tenders, approvals, ageConfirmed, depositExtra }),
  riders: <T = unknown>() => call<T>('riders'),
  leaveTabUnpaid: <T = unknown>(session: Session, saleUuid: string, reason: string, approval?: Maybe<Approval>) =>
    call<T>('leave_tab_unpaid', { session, saleUuid, reason, approval }),
  voidTab: <T = unknown>(session: Session, saleUuid: string, reason: string, approval?: Maybe<Approval>) =>
    call<T>('void_tab', { session, saleUuid, reason, approval }),
  refreshTab: <T = unknown>(session: Session, saleUuid: string) => call<T>('refresh_tab', { session, saleUuid }),
  keepBillsFresh: <T = unknown>() => call<T>('keep_bills_fresh'),
  saveBillPayment: <T = null>(session: Session, saleUuid: string, payment: JsonValue) =>
    call<T>('save_bill_payment', { session, saleUuid, payment }),
  billPayment: <T = unknown>() => call<T>('bill_payment'),
  clearBillPayment: <T = null>(saleUuid: string) => call<T>('clear_bill_payment', { saleUuid }),
  holdTabForPayment: <T = unknown>(session: Session, saleUuid: string) =>
    call<T>('hold_tab_for_payment', { session, saleUuid }),
  renewTabHold: <T = unknown>(session: Session, saleUuid: string) => call<T>('renew_tab_hold', { session, saleUuid }),
  releaseTabHold: <T = unknown>(session: Session, saleUuid: string) =>
    call<T>('release_tab_hold', { session, saleUuid }),
  resolveTabConflict: <T = unknown>(session: Session, saleUuid: string, choice: string, approval?: Maybe<Approval>) =>
    call<T>('resolve_tab_conflict', { session, saleUuid, choice, approval }),
  reopenLinesAsNewBill: <T = unknown>(session: Session, saleUuid: string, lineUuids: string[]) =>
    call<T>('reopen_lines_as_new_bill', { session, saleUuid, lineUuids }),
  leaveOrphanedLines: <T = unknown>(session: Session, saleUuid: string) =>
    call<T>('leave_orphaned_lines', { session, saleUuid }),
  markSoldOut: <T = unknown>(session: Session, itemUuid: string, variantUuid: Maybe<string>,
    modifierUuid: Maybe<string>, until: JsonValue) =>
    call<T>('mark_sold_out', { session, itemUuid, variantUuid, modifierUuid, until }),
  backOn: <T = unknown>(session: Session, soldOutUuid: string) => call<T>('back_on', { session, soldOutUuid }),

  // Kitchen screen.
  reprintTicket: <T = unknown>(session: Session, ticketUuid: string) =>
    call<T>('reprint_ticket', { session, ticketUuid }),
  retryTicket: <T = unknown>(ticketUuid: string) => call<T>('retry_ticket', { ticketUuid }),
  dismissTicket: <T = unknown>(session: Session, ticketUuid: string, approval?: Maybe<Approval>) =>
    call<T>('dismiss_ticket', { session, ticketUuid, approval }),
  kitchenScreenStations: <T = unknown>() => call<T>('kitchen_screen_stations'),
  takeReadyNotices: <T = unknown>(session: Session) => call<T>('take_ready_notices', { session }),
  kitchenBoard: <T = unknown>(session: Session, since: JsonValue, waitSeconds: number) =>
    call<T>('kitchen_board', { session, since, waitSeconds }),
  kitchenReady: <T = unknown>(session: Session, ticketUuid: string, lineUuids: string[], ready: boolean) =>
    call<T>('kitchen_ready', { session, ticketUuid, lineUuids, ready }),
  kitchenBump: <T = unknown>(session: Session, ticketUuid: string) => call<T>('kitchen_bump', { session, ticketUuid }),
  kitchenRecall: <T = unknown>(session: Session, ticketUuid: string) =>
    call<T>('kitchen_recall', { session, ticketUuid }),

  // Printers, drawers and scales.
  printers: <T = unknown>() => call<T>('printers'),
  savePrinter: <T = unknown>(printer: JsonObject) => call<T>('save_printer', { printer }),
  removePrinter: <T = unknown>(printerId: string) => call<T>('remove_printer', { printerId }),
  discoverPrinters: <T = unknown>() => call<T>('discover_printers'),
  printTestPage: <T = unknown>(printerId: string) => call<T>('print_test_page', { printerId }),
  testCashDrawer: <T = unknown>(printerId: string, pin: JsonValue) => call<T>('test_cash_drawer', { printerId, pin }),
  reprint: <T = unknown>(session: Session, saleUuid: string) => call<T>('reprint', { session, saleUuid }),
  saleReceipt: <T = unknown>(session: Session, saleUuid: string) => call<T>('sale_receipt', { session, saleUuid }),
  retryPrintJob: <T = unknown>(jobUuid: string) => call<T>('retry_print_job', { jobUuid }),
  movePrintJob: <T = unknown>(jobUuid: string, printerId: string) => call<T>('move_print_job', { jobUuid, printerId }),
  printJobStatus: <T = unknown>(jobUuid: string) => call<T>('print_job_status', { jobUuid }),
  openDrawer: <T = unknown>(session: Session, reason: string, approval?: Maybe<Approval>) =>
    call<T>('open_drawer', { session, reason, approval }),
  printLabels: <T = unknown>(session: Session, labels: JsonValue[]) => call<T>('print_labels', { session, labels }),
  scaleBarcodeFormats: <T = unknown>() => call<T>('scale_barcode_formats'),
  serialPorts: <T = unknown>() => call<T>('serial_ports'),
  scales: <T = unknown>() => call<T>('scales'),
  scaleStatus: <T = unknown>() => call<T>('scale_status'),
  saveScale: <T = unknown>(session: Session, config: JsonObject, approval?: Maybe<Approval>) =>
    call<T>('save_scale', { session, config, approval }),
  removeScale: <T = unknown>(session: Session, scaleId: string, approval?: Maybe<Approval>) =>
    call<T>('remove_scale', { session, scaleId, approval }),
  testScale: <T = unknown>(session: Session) => call<T>('test_scale', { session }),
  readScaleWeight: <T = unknown>(session: Session, itemUuid: string, variantUuid: Maybe<string>) =>
    call<T>('read_scale_weight', { session, itemUuid, variantUuid }),
  zeroScale: <T = unknown>(session: Session) => call<T>('zero_scale', { session }),
  tareScale: <T = unknown>(session: Session) => call<T>('tare_scale', { session }),

  // Bookings and the waitlist.
  reservations: <T = unknown>() => call<T>('reservations_view'),
  markReservationArrived: <T = unknown>(session: Session, reservationUuid: string, arrivedCount: Maybe<number>) =>
    call<T>('mark_reservation_arrived', { session, reservationUuid, arrivedCount }),
  markReservationNoShow: <T = unknown>(session: Session, reservationUuid: string) =>
    call<T>('mark_reservation_no_show', { session, reservationUuid }),
  seatReservation: <T = unknown>(session: Session, input: JsonObject) => call<T>('seat_reservation', { session, input }),
  recordWalkIn: <T = unknown>(session: Session, input: JsonObject) => call<T>('record_walk_in', { session, input }),
  waitlist: <T = unknown>() => call<T>('waitlist_view'),
  addToWaitlist: <T = unknown>(session: Session, input: JsonObject) => call<T>('add_to_waitlist', { session, input }),
  notifyWaitlistEntry: <T = unknown>(session: Session, waitlistEntryUuid: string) =>
    call<T>('notify_waitlist_entry', { session, waitlistEntryUuid }),
  seatWaitlistEntry: <T = unknown>(session: Session, input: JsonObject) =>
    call<T>('seat_waitlist_entry', { session, input }),
  removeFromWaitlist: <T = unknown>(session: Session, waitlistEntryUuid: string, reason: string) =>
    call<T>('remove_from_waitlist', { session, waitlistEntryUuid, reason }),
};

export type TillCommands = typeof tillCommands;
