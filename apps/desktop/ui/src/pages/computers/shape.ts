// The pure rules of the computers page: who may manage whom, which roles a computer may give,
// and the name shown for a computer.

export type Role = "owner" | "admin" | "staff" | "read_only";
export const allRoles: readonly Role[] = ["owner", "admin", "staff", "read_only"];

export interface DeviceEntry {
  id: string;
  this: boolean;
  removed: boolean;
  role: string;
  name: string | null;
}

export function isRole(text: string): text is Role {
  return (allRoles as readonly string[]).includes(text);
}

// The list as shown: the placeholder for this computer when the relay holds no chain yet.
export function shownDevices(devices: readonly DeviceEntry[] | undefined): DeviceEntry[] {
  if (!devices || devices.length === 0) return [{ id: "", this: true, removed: false, role: "owner", name: null }];
  return [...devices];
}

export function myRoleOf(devices: readonly DeviceEntry[]): Role {
  const mine = devices.find((device) => device.this);
  return mine && isRole(mine.role) ? mine.role : "owner";
}

export const mayManage = (role: Role) => role === "owner" || role === "admin";

export const rolesToGive = (role: Role): readonly Role[] => (role === "owner" ? allRoles : ["staff", "read_only"]);

export function isChangeable(device: DeviceEntry, mine: Role): boolean {
  if (!mayManage(mine) || device.removed || device.id === "") return false;
  return mine === "owner" || (device.role !== "owner" && device.role !== "admin");
}

export function deviceName(device: DeviceEntry, named: (id: string) => string, thisComputer: string): string {
  if (device.name) return device.name;
  if (device.id !== "") return named(device.id.slice(0, 8));
  return thisComputer;
}
