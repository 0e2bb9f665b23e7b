// The three forms in which screens show a command's error text.

const CLOUD_PREFIX = /^Cloud API error \(\d+\):\s*/;

export function stripped(text: string): string {
  return text.replace(CLOUD_PREFIX, "");
}

export function normalised(text: string): string {
  const s = stripped(text);
  return s.length ? s[0].toUpperCase() + s.slice(1) : s;
}
