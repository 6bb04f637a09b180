// The icons of the interface: two drawings of each glyph on a 24 x 24 grid, a stroked outline
// ("line") and a filled shape ("solid").

export interface IconDrawing {
  line: string;
  solid: string;
}

// Most solid drawings fill the closed outline of the line drawing; glyphs made of open strokes
// keep a heavier version of their outline.
const same = (line: string, solid?: string): IconDrawing => ({ line, solid: solid ?? line });

export const iconTable = {
  "home-line": same("M3 10.5 12 3l9 7.5V20a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-9.5Z M9 21v-6h6v6"),
  "inbox-01": same("M3 13h5l1.5 3h5l1.5-3h5 M5.5 5h13L21 13v6a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-6L5.5 5Z"),
  "receipt-check": same("M5 3h14v18l-3-2-2 2-2-2-2 2-2-2-3 2V3Z M9 11l2 2 4-4"),
  table: same("M3 5a1 1 0 0 1 1-1h16a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5Z M3 10h18 M3 15h18 M9 10v10"),
  "file-check-02": same("M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8l-5-5Z M14 3v5h5 M9 14l2 2 4-4"),
  "disc-01": same("M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z M12 14a2 2 0 1 0 0-4 2 2 0 0 0 0 4Z"),
  archive: same("M3 4h18v4H3V4Z M5 8v11a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8 M10 12h4"),
  "bell-01": same("M18 16V11a6 6 0 1 0-12 0v5l-2 2h16l-2-2Z M10 21h4"),
  "settings-01": same("M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z"),
  "search-lg": same("M11 19a8 8 0 1 0 0-16 8 8 0 0 0 0 16Z M21 21l-4.35-4.35"),
  "calendar-date": same("M4 6a1 1 0 0 1 1-1h14a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V6Z M4 10h16 M8 3v4 M16 3v4 M11 15h2"),
  "wallet-02": same("M4 7a2 2 0 0 1 2-2h12v4 M4 7v11a2 2 0 0 0 2 2h14V9H6a2 2 0 0 1-2-2Z M16 14.5h1"),
  "message-question-circle": same("M21 12a9 9 0 0 1-13.2 8l-4.8 1 1-4.2A9 9 0 1 1 21 12Z M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.1 M12 17h.01"),
  check: same("M20 6 9 17l-5-5"),
  "alert-circle": same("M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z M12 8v4 M12 16h.01"),
  "mail-01": same("M3 6a1 1 0 0 1 1-1h16a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V6Z M3 7l9 6 9-6"),
  "dotpoints-01": same("M9 6h12 M9 12h12 M9 18h12 M4 6h.01 M4 12h.01 M4 18h.01"),
  "file-06": same("M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8l-5-5Z M14 3v5h5 M9 13h6 M9 17h6"),
  "chevron-right": same("m9 18 6-6-6-6"),
  "x-close": same("M18 6 6 18 M6 6l12 12"),
  "arrow-left": same("M19 12H5 M12 19l-7-7 7-7"),
  "arrow-right": same("M5 12h14 M12 5l7 7-7 7"),
  "clock-rewind": same("M3 12a9 9 0 1 0 2.6-6.4L3 8 M3 3v5h5 M12 7v5l3 2"),
  "attachment-01": same("m21 11-8.5 8.5a5 5 0 0 1-7-7L14 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 7"),
  "chevron-left": same("m15 18-6-6 6-6"),
  "check-circle": same("M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z M8 12l3 3 5-5"),
  "alert-triangle": same("M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0Z M12 9v4 M12 17h.01"),
  "x-circle": same("M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z M15 9l-6 6 M9 9l6 6"),
  "upload-01": same("M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4 M17 8l-5-5-5 5 M12 3v12"),
  eye: same("M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12Z M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z"),
  "download-01": same("M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4 M7 10l5 5 5-5 M12 15V3"),
  "lock-01": same("M5 11h14v10H5V11Z M8 11V7a4 4 0 1 1 8 0v4"),
  "layout-left": same("M3 5a1 1 0 0 1 1-1h16a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5Z M9 4v16"),
  plus: same("M12 5v14 M5 12h14"),
  "help-circle": same("M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z M9.1 9a3 3 0 0 1 5.8 1c0 2-3 3-3 3 M12 17h.01"),
  "link-external-01": same("M21 9V3h-6 M10 14 21 3 M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"),
  "copy-01": same("M9 9h11v11H9V9Z M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1"),
  "filter-lines": same("M6 12h12 M3 6h18 M10 18h4"),
  "chevron-down": same("m6 9 6 6 6-6"),
  "menu-01": same("M3 12h18 M3 6h18 M3 18h18"),
  play: same("M6 4l14 8-14 8V4Z"),
} satisfies Record<string, IconDrawing>;

export type IconName = keyof typeof iconTable;

// Glyphs whose outline is closed: their solid drawing is filled.
export const filledWhenSolid = new Set<IconName>([
  "home-line", "inbox-01", "receipt-check", "file-check-02", "disc-01", "archive", "bell-01", "settings-01",
  "message-question-circle", "alert-circle", "mail-01", "file-06", "check-circle", "alert-triangle", "x-circle",
  "eye", "lock-01", "help-circle", "play", "table", "calendar-date", "layout-left",
]);
