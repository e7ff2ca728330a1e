// Reports of uncaught errors, sent only when the build names a report address (this one names none). Our own
// small client: it collects no personal data, keeps no breadcrumbs, and scrubs phone numbers from every report.

export interface ReportedException {
  type: string;
  value?: string;
  // Stack lines, innermost first.
  frames?: string[];
}

export interface ErrorReport {
  message?: string;
  exceptions?: ReportedException[];
  release?: string;
  environment?: string;
  timestamp?: number;
  user?: unknown;
  request?: unknown;
  serverName?: string;
  extra?: Record<string, unknown>;
  breadcrumbs?: unknown[];
}

export type ReportIntegration =
  | { name: 'uncaught'; errors: boolean; rejections: boolean; stackFrames: number }
  | { name: 'causes'; key: 'cause'; limit: number }
  | { name: 'dedupe' };

export interface ReportSettings {
  address: string;
  release: string;
  environment: string;
  // What the client may collect about the person and the request; all off.
  personalData: {
    user: boolean;
    cookies: boolean;
    headers: boolean;
    bodies: string[];
    queryParameters: boolean;
    frameVariables: boolean;
  };
  defaultIntegrations: boolean;
  integrations: ReportIntegration[];
  maxBreadcrumbs: number;
  beforeBreadcrumb: (breadcrumb: unknown) => unknown | null;
  beforeSend: (report: ErrorReport) => ErrorReport | null;
}

// Where the client listens and how it sends; the page's window and fetch unless a test says otherwise.
export interface ReportHost {
  target: Pick<EventTarget, 'addEventListener'>;
  send(address: string, body: string): void;
  now(): number;
}

export function reportSettings(address: string, version: string): ReportSettings {
  return {
    address,
    release: `vorlek-till@${version}`,
    environment: 'production',
    personalData: {
      user: false,
      cookies: false,
      headers: false,
      bodies: [],
      queryParameters: false,
      frameVariables: false,
    },
    defaultIntegrations: false,
    integrations: [
      { name: 'uncaught', errors: true, rejections: true, stackFrames: 50 },
      { name: 'causes', key: 'cause', limit: 5 },
      { name: 'dedupe' },
    ],
    maxBreadcrumbs: 0,
    beforeBreadcrumb: () => null,
    beforeSend: scrubReport,
  };
}

// False, and nothing started, without an address.
export function startErrorReporting(
  address: string | null | undefined,
  version: string,
  host: ReportHost = pageHost(),
): boolean {
  const trimmed = address?.trim() ?? '';
  if (trimmed === '') return false;
  startReportClient(reportSettings(trimmed, version), host);
  return true;
}

// Runs of seven or more characters of digits, blanks and hyphens, from a digit (after an optional "+") to a
// digit; a run with at least seven digits is taken for a phone number.
const NUMBER_RUN = /\+?\d[\d\s-]{5,}\d/g;

export function scrubPhoneNumbers(text: string): string {
  return text.replace(NUMBER_RUN, (run) => (run.replace(/\D/g, '').length >= 7 ? '[number]' : run));
}

export function scrubReport(report: ErrorReport): ErrorReport {
  const { user: _user, request: _request, serverName: _serverName, extra: _extra, ...kept } = report;
  const scrubbed: ErrorReport = { ...kept, breadcrumbs: [] };
  if (report.message !== undefined) scrubbed.message = scrubPhoneNumbers(report.message);
  if (report.exceptions) {
    scrubbed.exceptions = report.exceptions.map((exception) =>
      exception.value === undefined ? { ...exception } : { ...exception, value: scrubPhoneNumbers(exception.value) },
    );
  }
  return scrubbed;
}

function pageHost(): ReportHost {
  return {
    target: window,
    send(address, body) {
      fetch(address, {
        method: 'POST',
        body,
        headers: { 'content-type': 'application/json' },
        credentials: 'omit',
        keepalive: true,
      }).catch(() => {});
    },
    now: () => Date.now(),
  };
}

function startReportClient(settings: ReportSettings, host: ReportHost): void {
  let stackFrames = 0;
  let causeLimit = 1;
  let dedupe = false;
  let last: string | null = null;

  const capture = (failure: unknown) => {
    let report: ErrorReport | null = {
      ...reportOf(failure, causeLimit, stackFrames),
      release: settings.release,
      environment: settings.environment,
      timestamp: host.now(),
    };
    report = settings.beforeSend(report);
    if (!report) return;
    const { timestamp: _timestamp, ...compared } = report;
    const fingerprint = JSON.stringify(compared);
    if (dedupe && fingerprint === last) return;
    last = fingerprint;
    host.send(settings.address, JSON.stringify(report));
  };

  for (const integration of settings.integrations) {
    switch (integration.name) {
      case 'uncaught':
        stackFrames = integration.stackFrames;
        if (integration.errors)
          host.target.addEventListener('error', (event) => {
            const { error, message } = event as Event & { error?: unknown; message?: unknown };
            capture(error ?? message);
          });
        if (integration.rejections)
          host.target.addEventListener('unhandledrejection', (event) =>
            capture((event as Event & { reason?: unknown }).reason),
          );
        break;
      case 'causes':
        causeLimit = integration.limit;
        break;
      case 'dedupe':
        dedupe = true;
        break;
    }
  }
}

// The failure and, for an error, its chain of causes: `limit` errors at most.
function reportOf(failure: unknown, limit: number, stackFrames: number): ErrorReport {
  if (!(failure instanceof Error)) return failure === undefined ? {} : { message: String(failure) };
  const exceptions: ReportedException[] = [];
  let error: unknown = failure;
  while (error instanceof Error && exceptions.length < Math.max(1, limit)) {
    const exception: ReportedException = { type: error.name };
    if (error.message !== '') exception.value = error.message;
    const frames = stackLines(error.stack, stackFrames);
    if (frames.length > 0) exception.frames = frames;
    exceptions.push(exception);
    error = error.cause;
  }
  return { exceptions };
}

function stackLines(stack: string | undefined, limit: number): string[] {
  if (!stack || limit <= 0) return [];
  return stack
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('at ') || line.includes('@'))
    .slice(0, limit);
}
