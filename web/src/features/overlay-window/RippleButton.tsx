// The overlays' button: a plain <button> with the press ripple of the
// component library's ButtonBase, so a pressed button looks as it does in
// the main window. A press starts a ripple at the pointer that grows over
// the button and stays while the button is held; releasing it, leaving it
// or losing the focus fades it out. With `focusRipple` a keyboard focus
// pulses a centred ripple, and a held space key presses it again.
import { useEffect, useRef, useState, type ButtonHTMLAttributes, type FocusEvent, type KeyboardEvent, type MouseEvent, type Ref, type TouchEvent } from "react";
import "./controls.css";
import { RIPPLE_MS, TOUCH_RIPPLE_DELAY, rippleShape, type RippleOrigin, type RippleShape } from "./ripple";

export interface RippleButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  // No ripple at all (the pill's own face).
  disableRipple?: boolean;
  focusRipple?: boolean;
  // Every ripple grows from the middle (the round icon buttons).
  centerRipple?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

interface Wave extends RippleShape {
  key: number;
  pulsate: boolean;
  leaving: boolean;
}

function focusVisible(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return false;
  }
}

function useRipples(center: boolean) {
  const root = useRef<HTMLSpanElement | null>(null);
  const [waves, setWaves] = useState<Wave[]>([]);
  const next = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const touch = useRef<{ pending: (() => void) | null; timer: ReturnType<typeof setTimeout> | null; ignoreMouse: boolean }>({
    pending: null,
    timer: null,
    ignoreMouse: false,
  });
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const later = (ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
    return timer;
  };

  const add = (shape: RippleShape, pulsate: boolean) =>
    setWaves((current) => [...current, { ...shape, key: next.current++, pulsate, leaving: false }]);

  const start = (origin: RippleOrigin | null, options: { pulsate?: boolean; touch?: boolean } = {}) => {
    const element = root.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    const box = { left: rect.left, top: rect.top, width: rect.width, height: rect.height, clientWidth: element.clientWidth, clientHeight: element.clientHeight };
    const pulsate = options.pulsate === true;
    const shape = rippleShape(box, origin, center || pulsate);
    if (!options.touch) return add(shape, pulsate);
    if (touch.current.pending) return;
    touch.current.pending = () => add(shape, pulsate);
    touch.current.timer = later(TOUCH_RIPPLE_DELAY, () => {
      touch.current.pending?.();
      touch.current.pending = null;
    });
  };

  const stop = (fromTouch = false, then?: () => void) => {
    if (touch.current.timer) clearTimeout(touch.current.timer);
    touch.current.timer = null;
    // A touch too short for its ripple still shows one.
    if (fromTouch && touch.current.pending) {
      touch.current.pending();
      touch.current.pending = null;
      later(0, () => stop(true, then));
      return;
    }
    touch.current.pending = null;
    let left: number | null = null;
    setWaves((current) => {
      const index = current.findIndex((wave) => !wave.leaving);
      if (index < 0) return current;
      left = current[index].key;
      return current.map((wave, i) => (i === index ? { ...wave, leaving: true } : wave));
    });
    later(RIPPLE_MS, () => setWaves((current) => current.filter((wave) => wave.key !== left)));
    if (then) later(0, then);
  };

  return { root, waves, start, stop, touch };
}

export function RippleButton({
  disableRipple = false,
  focusRipple = false,
  centerRipple = false,
  className,
  disabled = false,
  tabIndex = 0,
  onMouseDown,
  onMouseUp,
  onMouseLeave,
  onContextMenu,
  onDragLeave,
  onTouchStart,
  onTouchEnd,
  onTouchMove,
  onFocus,
  onBlur,
  onKeyDown,
  onKeyUp,
  children,
  ...rest
}: RippleButtonProps) {
  const ripples = useRipples(centerRipple);
  const [keyboardFocus, setKeyboardFocus] = useState(false);
  const shown = !disableRipple && !disabled;
  if (disabled && keyboardFocus) setKeyboardFocus(false);

  // Only a change of the focus pulses, not every render.
  const start = useRef(ripples.start);
  start.current = ripples.start;
  useEffect(() => {
    if (keyboardFocus && focusRipple && !disableRipple) start.current(null, { pulsate: true });
  }, [keyboardFocus, focusRipple, disableRipple]);

  const press = (event: MouseEvent<HTMLButtonElement>) => {
    onMouseDown?.(event);
    if (ripples.touch.current.ignoreMouse) {
      ripples.touch.current.ignoreMouse = false;
      return;
    }
    if (shown) ripples.start(event);
  };
  const release = <E,>(handler: ((event: E) => void) | undefined, fromTouch = false) =>
    (event: E) => {
      handler?.(event);
      ripples.stop(fromTouch);
    };
  const classes = ["ov-button", keyboardFocus && "ov-focus-visible", disabled && "ov-disabled", className].filter(Boolean).join(" ");

  return (
    <button
      {...rest}
      type="button"
      className={classes}
      disabled={disabled}
      tabIndex={disabled ? -1 : tabIndex}
      onMouseDown={press}
      onMouseUp={release(onMouseUp)}
      onMouseLeave={(event) => {
        if (keyboardFocus) event.preventDefault();
        onMouseLeave?.(event);
        ripples.stop();
      }}
      onContextMenu={release(onContextMenu)}
      onDragLeave={release(onDragLeave)}
      onTouchStart={(event: TouchEvent<HTMLButtonElement>) => {
        onTouchStart?.(event);
        ripples.touch.current.ignoreMouse = true;
        const point = event.touches[0];
        if (shown) ripples.start(point ? { clientX: point.clientX, clientY: point.clientY } : null, { touch: true });
      }}
      onTouchEnd={release(onTouchEnd, true)}
      onTouchMove={release(onTouchMove)}
      onFocus={(event: FocusEvent<HTMLButtonElement>) => {
        if (focusVisible(event.target)) setKeyboardFocus(true);
        onFocus?.(event);
      }}
      onBlur={(event: FocusEvent<HTMLButtonElement>) => {
        if (!focusVisible(event.target)) setKeyboardFocus(false);
        onBlur?.(event);
        ripples.stop();
      }}
      onKeyDown={(event: KeyboardEvent<HTMLButtonElement>) => {
        if (focusRipple && !event.repeat && keyboardFocus && event.key === " ") ripples.stop(false, () => ripples.start(null));
        onKeyDown?.(event);
      }}
      onKeyUp={(event: KeyboardEvent<HTMLButtonElement>) => {
        if (focusRipple && event.key === " " && keyboardFocus && !event.defaultPrevented)
          ripples.stop(false, () => ripples.start(null, { pulsate: true }));
        onKeyUp?.(event);
      }}
    >
      {children}
      {shown && (
        <span className="ov-ripple" ref={ripples.root}>
          {ripples.waves.map((wave) => (
            <span
              key={wave.key}
              className={wave.pulsate ? "ov-wave ov-wave-pulsate" : "ov-wave"}
              style={{ width: wave.size, height: wave.size, top: -(wave.size / 2) + wave.y, left: -(wave.size / 2) + wave.x }}
            >
              <span className={["ov-wave-child", wave.leaving && "ov-wave-leaving", wave.pulsate && "ov-wave-child-pulsate"].filter(Boolean).join(" ")} />
            </span>
          ))}
        </span>
      )}
    </button>
  );
}
