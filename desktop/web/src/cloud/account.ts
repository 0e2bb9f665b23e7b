// The account panel's checks and texts. Nothing here touches storage: the
// sign-up answers and every password live only in the page's memory.

export const API_URL_KEY = "vantorix:cloud-api-url";
export const RESEND_WAIT_S = 60;
export const CODE_LENGTH = 6;

export const EXPERIENCE = [
  ["LT_1Y", "Less than 1 year"], ["1_3Y", "1–3 years"], ["3_5Y", "3–5 years"], ["5Y_PLUS", "5+ years"],
] as const;
export const MARKETS = [
  ["FOREX", "Forex"], ["METALS", "Metals"], ["INDICES", "Indices"], ["CRYPTO", "Crypto"], ["STOCKS", "Stocks"], ["COMMODITIES", "Commodities"],
] as const;
export const STYLES = [["SCALPING", "Scalping"], ["DAY", "Day trading"], ["SWING", "Swing"], ["POSITION", "Position"]] as const;
export const ACCOUNT_TYPES = [
  ["PERSONAL", "Personal"], ["PROP_CHALLENGE", "Prop challenge"], ["PROP_FUNDED", "Prop funded"], ["DEMO", "Demo"],
] as const;
export const ACCOUNT_SIZES = [
  ["", "Prefer not to say"], ["UNDER_1K", "Under $1k"], ["1K_10K", "$1k–$10k"], ["10K_50K", "$10k–$50k"], ["50K_100K", "$50k–$100k"], ["OVER_100K", "Over $100k"],
] as const;
export const REFERRALS = [
  ["", "—"], ["YOUTUBE", "YouTube"], ["X", "X"], ["DISCORD", "Discord"], ["TELEGRAM", "Telegram"], ["FRIEND", "A friend"], ["SEARCH", "Search"],
  ["PROP_FIRM", "Prop firm"], ["OTHER", "Other"],
] as const;

export interface SignUpAnswers {
  email: string;
  password: string;
  confirm: string;
  displayName: string;
  country: string;
  experience: string;
  markets: string[];
  tradingStyle: string;
  accountType: string;
  accountSize: string;
  referralSource: string;
  marketingOptIn: boolean;
}

export const emptySignUp = (): SignUpAnswers => ({
  email: "", password: "", confirm: "", displayName: "", country: "", experience: "", markets: [], tradingStyle: "", accountType: "",
  accountSize: "", referralSource: "", marketingOptIn: false,
});

export const isEmail = (s: string) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(s.trim());
const utf8Bytes = (s: string) => new TextEncoder().encode(s).length;

/** The first refusal of a sign-up step (1 to 3), in the order the form checks, or null. */
export function signUpProblem(step: 1 | 2 | 3, a: SignUpAnswers): string | null {
  if (step === 1) {
    if (!isEmail(a.email)) return "Enter a valid email address.";
    if (a.password.length < 8) return "Password must be at least 8 characters.";
    if (utf8Bytes(a.password) > 72) return "Password is too long (72 bytes max).";
    if (a.password !== a.confirm) return "Passwords do not match.";
    return null;
  }
  if (step === 2) {
    if (a.displayName.trim().length > 60) return "Name must be at most 60 characters.";
    if (!/^[A-Z]{2}$/.test(a.country)) return "Choose your country.";
    if (!a.experience) return "Choose how long you have been trading.";
    return null;
  }
  if (!a.markets.length) return "Choose at least one market you trade.";
  if (!a.tradingStyle) return "Choose your trading style.";
  if (!a.accountType) return "Choose what kind of account you trade.";
  return null;
}

/** The `profile` object of cloud_register. */
export function registerProfile(a: SignUpAnswers) {
  return {
    displayName: a.displayName.trim().slice(0, 60),
    country: a.country,
    experience: a.experience,
    markets: [...a.markets],
    tradingStyle: a.tradingStyle,
    accountType: a.accountType,
    accountSize: a.accountSize,
    referralSource: a.referralSource,
    marketingOptIn: a.marketingOptIn,
  };
}

/** A sign-up failure that names the e-mail or the password sends the form back to its first step. */
export const backToFirstStep = (text: string) => /email|password/i.test(text);

/** What the code field keeps: digits only, at most six. */
export const codeDigits = (s: string) => s.replace(/\D/g, "").slice(0, CODE_LENGTH);

/** The check of a new password before it is sent. */
export function newPasswordProblem(password: string, confirm: string, form: "reset" | "change"): string | null {
  if (password.length < 8) return "Use at least 8 characters for the new password.";
  if (password !== confirm) return form === "reset" ? "The two passwords don't match." : "The two new passwords don't match.";
  return null;
}

/** "Last trade sync" as the account panel shows it; `at` is in UTC seconds as the cloud view carries it. */
export function lastSyncText(at: number | null, now = Date.now()): string {
  if (at === null) return "never";
  const ms = at * 1000;
  const age = now - ms;
  if (age < 60_000) return "just now";
  if (age < 3_600_000) return `${Math.floor(age / 60_000)} min ago`;
  if (age < 86_400_000) return `${Math.floor(age / 3_600_000)} h ago`;
  return new Date(ms).toLocaleString();
}
