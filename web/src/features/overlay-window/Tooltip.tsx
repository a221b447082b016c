// A hover tooltip as the component library's Tooltip behaves: it opens
// 100 ms after the pointer comes over its anchor (at once when another one
// closed less than 800 ms ago) or when the anchor takes the keyboard focus,
// stays open while the pointer is over the anchor or over the tooltip
// itself, closes when it leaves both or on Escape, and grows in and fades
// out. It stands in the document's body, placed by placeTooltip.
import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type HTMLAttributes,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import "./controls.css";
import { placeTooltip, type TooltipPlace } from "./tooltip-place";

const ENTER_DELAY = 100;
const REOPEN_WINDOW = 800;
const GROW_MS = 200;
const EASING = "cubic-bezier(0.4, 0, 0.2, 1)";

// Whether a tooltip of the page closed lately: the next one opens at once.
let recentlyOpen = false;
let recentTimer: ReturnType<typeof setTimeout> | null = null;

type Stage = "closed" | "entering" | "open" | "leaving";

const SHRUNK = "scale(0.75, 0.5625)";
const GROW_STYLE: Record<Stage, CSSProperties> = {
  closed: { opacity: 0, transform: SHRUNK },
  entering: {
    opacity: 1,
    transform: "scale(1, 1)",
    transition: `opacity ${GROW_MS}ms ${EASING} 0ms,transform ${Math.round(GROW_MS * 0.666)}ms ${EASING} 0ms`,
  },
  open: { opacity: 1, transform: "none" },
  leaving: {
    opacity: 0,
    transform: SHRUNK,
    transition: `opacity ${GROW_MS}ms ${EASING} 0ms,transform ${Math.round(GROW_MS * 0.666)}ms ${EASING} ${Math.round(GROW_MS * 0.333)}ms`,
  },
};

function isFocusVisible(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return false;
  }
}

// The tooltip's size as the popper measures it: its layout size, to the
// fraction of a pixel where the box has one.
function layoutSize(element: HTMLElement): { width: number; height: number } {
  const box = element.getBoundingClientRect();
  const near = (exact: number, whole: number) => (Math.abs(exact - whole) <= 1 ? exact : whole);
  return { width: near(box.width, element.offsetWidth), height: near(box.height, element.offsetHeight) };
}

export interface TooltipProps extends Omit<HTMLAttributes<HTMLSpanElement>, "title"> {
  title: ReactNode;
  children: ReactNode;
}

export function Tooltip({ title, children, ...anchorProps }: TooltipProps) {
  const id = useId();
  const anchor = useRef<HTMLSpanElement | null>(null);
  const popper = useRef<HTMLDivElement | null>(null);
  const [stage, setStage] = useState<Stage>("closed");
  const [mounted, setMounted] = useState(false);
  const [place, setPlace] = useState<TooltipPlace | null>(null);
  const timers = useRef<{ enter?: ReturnType<typeof setTimeout>; leave?: ReturnType<typeof setTimeout>; grow?: ReturnType<typeof setTimeout> }>({});
  const open = stage === "entering" || stage === "open";
  const current = useRef<Stage>(stage);
  current.current = stage;

  const clear = (name: "enter" | "leave" | "grow") => {
    clearTimeout(timers.current[name]);
    timers.current[name] = undefined;
  };
  useEffect(() => {
    const pending = timers.current;
    return () => Object.values(pending).forEach((timer) => clearTimeout(timer));
  }, []);

  const show = () => {
    if (recentTimer) clearTimeout(recentTimer);
    recentlyOpen = true;
    clear("grow");
    setMounted(true);
    if (current.current === "leaving") setStage("entering");
  };
  const hide = () => {
    if (recentTimer) clearTimeout(recentTimer);
    recentTimer = setTimeout(() => (recentlyOpen = false), REOPEN_WINDOW);
    clear("grow");
    const gone = () => {
      setMounted(false);
      setStage("closed");
      setPlace(null);
    };
    // One that has not begun to grow goes at once.
    if (current.current === "closed") return gone();
    setStage("leaving");
    timers.current.grow = setTimeout(gone, GROW_MS);
  };
  const over = () => {
    clear("enter");
    clear("leave");
    timers.current.enter = setTimeout(show, recentlyOpen ? 0 : ENTER_DELAY);
  };
  const leave = () => {
    clear("enter");
    clear("leave");
    timers.current.leave = setTimeout(hide, 0);
  };
  const focus = (event: FocusEvent) => {
    if (isFocusVisible(event.target)) over();
  };
  const blur = (event: FocusEvent) => {
    if (!isFocusVisible(event.target)) leave();
  };

  // Placed before it paints, then grown in from its first frame.
  useLayoutEffect(() => {
    if (!mounted || !anchor.current || !popper.current) return;
    const measure = () => {
      if (!anchor.current || !popper.current) return;
      const root = document.documentElement;
      setPlace(
        placeTooltip(
          anchor.current.getBoundingClientRect(),
          layoutSize(popper.current),
          { width: root.clientWidth, height: root.clientHeight },
          window.devicePixelRatio || 1,
        ),
      );
    };
    measure();
    window.addEventListener("scroll", measure, true);
    window.addEventListener("resize", measure);
    return () => {
      window.removeEventListener("scroll", measure, true);
      window.removeEventListener("resize", measure);
    };
  }, [mounted]);

  useEffect(() => {
    if (!mounted || stage !== "closed" || place === null) return;
    // A layout read between the shrunk and the grown style, so the growing
    // starts from the first.
    void popper.current?.offsetHeight;
    setStage("entering");
    timers.current.grow = setTimeout(() => setStage("open"), GROW_MS);
  }, [mounted, stage, place]);

  useEffect(() => {
    if (!open) return;
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") hide();
    };
    document.addEventListener("keydown", escape);
    return () => document.removeEventListener("keydown", escape);
  });

  return (
    <>
      <span
        {...anchorProps}
        ref={anchor}
        aria-labelledby={open ? id : undefined}
        onMouseOver={over}
        onMouseLeave={leave}
        onFocus={focus}
        onBlur={blur}
      >
        {children}
      </span>
      {mounted &&
        createPortal(
          <div
            ref={popper}
            id={id}
            role="tooltip"
            className={open ? "ov-tooltip-popper ov-tooltip-open" : "ov-tooltip-popper"}
            data-popper-placement={place?.placement ?? "bottom"}
            style={{ position: "absolute", left: 0, top: 0, transform: place ? `translate(${place.x}px, ${place.y}px)` : undefined }}
            onMouseOver={over}
            onMouseLeave={leave}
            onFocus={focus}
            onBlur={blur}
          >
            <div className="ov-tooltip" style={GROW_STYLE[stage]}>
              {title}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
