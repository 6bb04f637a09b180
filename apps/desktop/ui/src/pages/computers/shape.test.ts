import { describe, expect, it } from "vitest";
import { deviceName, isChangeable, myRoleOf, rolesToGive, shownDevices, type DeviceEntry } from "./shape";

const device = (role: string, extra: Partial<DeviceEntry> = {}): DeviceEntry => ({ id: "ab12cd34ef", this: false, removed: false, role, name: null, ...extra });

describe("computers", () => {
  it("stands in this computer as owner while the list is empty", () => {
    const shown = shownDevices([]);
    expect(shown).toHaveLength(1);
    expect(myRoleOf(shown)).toBe("owner");
    expect(isChangeable(shown[0], "owner")).toBe(false);
  });
  it("lets an admin manage staff and read-only computers only", () => {
    expect(isChangeable(device("owner"), "admin")).toBe(false);
    expect(isChangeable(device("admin"), "admin")).toBe(false);
    expect(isChangeable(device("staff"), "admin")).toBe(true);
    expect(isChangeable(device("admin"), "owner")).toBe(true);
    expect(isChangeable(device("staff", { removed: true }), "owner")).toBe(false);
    expect(isChangeable(device("staff"), "staff")).toBe(false);
    expect(rolesToGive("admin")).toEqual(["staff", "read_only"]);
    expect(rolesToGive("owner")).toHaveLength(4);
  });
  it("names a computer by its name, its id's first eight characters, or as this one", () => {
    const named = (id: string) => `Computer ${id}`;
    expect(deviceName(device("staff", { name: "Ana" }), named, "This computer")).toBe("Ana");
    expect(deviceName(device("staff"), named, "This computer")).toBe("Computer ab12cd34");
    expect(deviceName(device("owner", { id: "" }), named, "This computer")).toBe("This computer");
  });
});
