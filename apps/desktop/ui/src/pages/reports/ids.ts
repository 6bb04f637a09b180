// Ids of the report rows this computer creates. The time alone would give two computers of the
// label importing in the same millisecond one replicated row for two reports, so 64 random bits
// follow it.

export function newReportId(now: number = Date.now(), random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = random(new Uint8Array(8));
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `report-${now.toString(36)}-${hex}`;
}
