import { Suspense, lazy, type ComponentType } from "react";

/**
 * The named component of a module whose code loads the first time it renders,
 * in a chunk of its own, so that a window's first paint parses only what it
 * shows at once. Until its chunk is there it renders nothing.
 */
export function lazyComponent<M, K extends keyof M>(load: () => Promise<M>, name: K): M[K] {
  const Inner = lazy(async () => ({ default: (await load())[name] as ComponentType<object> }));
  const Outer = (props: object) => (
    <Suspense fallback={null}>
      <Inner {...props} />
    </Suspense>
  );
  Outer.displayName = String(name);
  return Outer as M[K];
}
