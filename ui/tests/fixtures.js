// Status records shaped as the program writes them: every key present, absent
// optional values as null.

export function baseStatus(fields = {}) {
  return {
    onboarded: false,
    linked: false,
    language: 'en',
    autostart: false,
    autoUpdate: true,
    goldBook: false,
    server: 'http://127.0.0.1:8787',
    devBuild: false,
    wowRoot: null,
    versions: [],
    version: null,
    accounts: [],
    needsAddon: false,
    syncing: false,
    last: null,
    nextRetryAt: null,
    uploadedToday: 0,
    uploadedTotal: 0,
    lastScan: null,
    restartWow: false,
    appVersion: '0.1.9',
    buildTime: null,
    platform: 'windows',
    updateReady: null,
    ...fields,
  };
}

export function lastSync(fields = {}) {
  return {
    at: 1_700_000_000,
    accounts: [],
    sharing: true,
    member: false,
    farmsReceived: null,
    priceHouses: null,
    prices: [],
    total: null,
    uploadedThrough: 0,
    createdDataAddon: false,
    wroteDataAddon: false,
    problem: null,
    ...fields,
  };
}

export function account(fields = {}) {
  return {
    name: '_retail_/ACCOUNT',
    sessions: 0,
    uploaded: 0,
    duplicate: 0,
    rejected: 0,
    notShared: 0,
    pending: 0,
    error: null,
    updateApp: false,
    scansUploaded: 0,
    scansError: null,
    goldDays: 0,
    goldError: null,
    ...fields,
  };
}

// A status of a finished setup on a linked PC with one game version.
export function homeStatus(fields = {}) {
  return baseStatus({
    onboarded: true,
    linked: true,
    wowRoot: 'C:\\Program Files (x86)\\World of Warcraft',
    versions: [{ name: '_retail_' }],
    version: '_retail_',
    accounts: ['ACCOUNT1'],
    ...fields,
  });
}
