// A poll that asks one question at a time: every `everyMs` it asks again only when the last
// question has been answered (and no pause is in force), so that a relay slow to answer never
// gathers a queue of questions behind the first. The answer returned stops it.
export function pollOneAtATime(ask: () => Promise<unknown>, everyMs: number, pausedUntil: () => number): () => void {
  let asking = false;
  let stopped = false;
  const timer = setInterval(() => {
    if (stopped || asking || Date.now() < pausedUntil()) return;
    asking = true;
    ask().then(
      () => {
        asking = false;
      },
      () => {
        asking = false;
      },
    );
  }, everyMs);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
