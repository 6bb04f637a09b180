import { filledWhenSolid, iconTable, type IconName } from "./icons";

export interface IconProps {
  name: IconName;
  size?: number;
  solid?: boolean;
  thin?: boolean;
  className?: string;
}

// An inline drawing of `name`, hidden from assistive technology.
export function Icon({ name, size = 18, solid = false, thin = false, className }: IconProps) {
  const drawing = iconTable[name];
  if (!drawing) throw new Error(`no icon named ${name}`);
  const strokeWidth = thin ? 1.25 : 1.5;
  const path = solid ? drawing.solid : drawing.line;
  let body;
  if (solid && filledWhenSolid.has(name)) {
    const [outline, ...inner] = path.split(/ (?=M)/u);
    body = (
      <>
        <path d={outline} fill="currentColor" fillRule="evenodd" stroke="currentColor" />
        {inner.length > 0 && <path d={inner.join(" ")} stroke="var(--th-paper)" />}
      </>
    );
  } else {
    body = <path d={path} />;
  }
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={solid && !filledWhenSolid.has(name) ? strokeWidth + 0.5 : strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      data-icon={name}
    >
      {body}
    </svg>
  );
}
