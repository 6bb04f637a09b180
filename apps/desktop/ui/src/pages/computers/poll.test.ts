import { afterEach, describe, expect, it, vi } from "vitest";
import { pollOneAtATime } from "./poll";

describe("the invitation's poll", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("asks again only once the last question has been answered", async () => {
    vi.useFakeTimers();
    const answers: Array<() => void> = [];
    const ask = vi.fn(() => new Promise<void>((resolve) => answers.push(resolve)));
    const stop = pollOneAtATime(ask, 3_000, () => 0);
    // A relay that holds the first question a minute: no second one meanwhile.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ask).toHaveBeenCalledTimes(1);
    answers[0]();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(ask).toHaveBeenCalledTimes(2);
    answers[1]();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(ask).toHaveBeenCalledTimes(3);
    stop();
    answers[2]();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ask).toHaveBeenCalledTimes(3);
  });

  it("asks again after a failure, and not during a pause", async () => {
    vi.useFakeTimers();
    let pausedUntil = 0;
    const ask = vi.fn(() => Promise.reject(new Error("relay_busy")));
    const stop = pollOneAtATime(ask, 3_000, () => pausedUntil);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(ask).toHaveBeenCalledTimes(1);
    pausedUntil = Date.now() + 60_000;
    await vi.advanceTimersByTimeAsync(59_000);
    expect(ask).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(ask).toHaveBeenCalledTimes(2);
    stop();
  });
});
