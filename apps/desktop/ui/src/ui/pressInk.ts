// The press ink: a spot that grows from the pointer and fades inside a pressable surface.

import type { PointerEvent } from "react";

// The radius that reaches the farthest corner of a w x h box from (x, y).
export function inkRadius(x: number, y: number, w: number, h: number): number {
  return Math.sqrt(Math.max(x, w - x) ** 2 + Math.max(y, h - y) ** 2);
}

export function addPressInk(event: PointerEvent<HTMLElement>): void {
  const element = event.currentTarget;
  if (element.getAttribute("aria-disabled") === "true") return;
  if ((element as HTMLButtonElement).disabled) return;
  if (typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches) return;
  const box = element.getBoundingClientRect();
  const x = event.clientX - box.left;
  const y = event.clientY - box.top;
  const r = inkRadius(x, y, box.width, box.height);
  const ink = document.createElement("span");
  ink.className = "th-ink";
  ink.style.width = ink.style.height = `${2 * r}px`;
  ink.style.left = `${x - r}px`;
  ink.style.top = `${y - r}px`;
  ink.addEventListener("animationend", () => ink.remove());
  element.appendChild(ink);
}
