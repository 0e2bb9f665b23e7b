/**
 * Runs `fn` once, `ms` after the last of a burst of triggers; each trigger
 * restarts the wait.
 */
export function debounce(fn: () => void, ms: number) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const trigger = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      fn();
    }, ms);
  };
  trigger.cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  trigger.pending = () => timer !== undefined;
  return trigger;
}
