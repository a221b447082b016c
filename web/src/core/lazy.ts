// A promise whose work starts only when something first waits for it
// (then, catch, finally or await). Some answers are wanted by a later step
// only in some runs; asking for them at once costs others their time (a
// query into another application holds that application while it answers).
export function lazy<T>(start: () => Promise<T>): Promise<T> {
  let started: Promise<T> | null = null;
  const run = (): Promise<T> => (started ??= Promise.resolve().then(start));
  return {
    then: (onFulfilled, onRejected) => run().then(onFulfilled, onRejected),
    catch: (onRejected) => run().catch(onRejected),
    finally: (onFinally) => run().finally(onFinally),
    [Symbol.toStringTag]: "Promise",
  } as Promise<T>;
}
