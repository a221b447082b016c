import { describe, expect, it, vi } from "vitest";
import { lazy } from "./lazy";

describe("lazy", () => {
  it("starts its work when first waited for, once, whichever way it is waited for", async () => {
    for (const wait of [
      (p: Promise<number>) => p.then((v) => v),
      (p: Promise<number>) => p.catch(() => 0),
      (p: Promise<number>) => p.finally(() => undefined),
      async (p: Promise<number>) => await p,
      (p: Promise<number>) => Promise.all([p]).then(([v]) => v),
    ]) {
      const start = vi.fn(async () => 7);
      const value = lazy(start);
      await Promise.resolve();
      expect(start).not.toHaveBeenCalled();
      expect(await wait(value)).toBe(7);
      expect(await value).toBe(7);
      expect(start).toHaveBeenCalledTimes(1);
    }
  });

  it("passes a failure to whoever waits, and a start that throws fails the promise", async () => {
    await expect(lazy(async () => Promise.reject(new Error("no field")))).rejects.toThrow("no field");
    await expect(
      lazy(() => {
        throw new Error("cannot ask");
      }),
    ).rejects.toThrow("cannot ask");
  });
});
