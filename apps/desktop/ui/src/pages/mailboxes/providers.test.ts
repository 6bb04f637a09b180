import { describe, expect, it } from "vitest";
import { canConnect, emptyDetails, isMicrosoft, normalised, providerOf, withAddress, withHost, type FormState } from "./providers";

const start: FormState = { details: emptyDetails, filledFor: null };

describe("the host filled in as the address is typed", () => {
  it("fills a known provider's host, empties it again for an unknown domain, never touches a typed host", () => {
    let state = withAddress(start, "Label@GMAIL.com ");
    expect(state.details.host).toBe("imap.gmail.com");
    expect(state.filledFor).toBe("Gmail");
    state = withAddress(state, "label@orange.fr");
    expect(state.details.host).toBe("imap.orange.fr");
    state = withAddress(state, "label@disques-lumiere.fr");
    expect(state).toEqual({ details: { address: "label@disques-lumiere.fr", host: "", password: "" }, filledFor: null });
    state = withHost(state, "mail.disques-lumiere.fr");
    for (const address of ["label@gmail.com", "x@free.fr", "y@nowhere.example"]) {
      state = withAddress(state, address);
      expect(state.details.host).toBe("mail.disques-lumiere.fr");
      expect(state.filledFor).toBeNull();
    }
  });
});

describe("the details sent", () => {
  it.each([
    ["label@gmail.com", "abcd efgh\tijkl mnop", "abcdefghijklmnop"],
    ["label@icloud.com", " ab-cd ", "ab-cd"],
    ["label@yahoo.fr", "a b", "ab"],
    ["label@orange.fr", " pass word ", " pass word "],
    ["label@disques-lumiere.fr", "a b", "a b"],
  ])("%s: %j is sent as %j", (address, password, sent) => {
    expect(normalised({ address: ` ${address} `, host: " imap.x.fr ", password })).toEqual({ address, host: "imap.x.fr", password: sent });
  });

  it("asks for an address and a host that are not blank and any password, blanks included", () => {
    expect(canConnect({ address: "a@b.fr", host: "h", password: "   " })).toBe(true);
    expect(canConnect({ address: "  ", host: "h", password: "p" })).toBe(false);
    expect(canConnect({ address: "a@b.fr", host: " ", password: "p" })).toBe(false);
    expect(canConnect({ address: "a@b.fr", host: "h", password: "" })).toBe(false);
  });
});

describe("Microsoft mailboxes", () => {
  it.each([
    ["x@hotmail.fr", "", true],
    ["x@Outlook.com", "", true],
    ["x@label.fr", " OUTLOOK.office365.com ", true],
    ["x@label.fr", "office.com", true],
    ["x@label.fr", "imap.notoffice.com", false],
    ["x@gmail.com", "imap.gmail.com", false],
  ])("%s with host %j: %s", (address, host, microsoft) => {
    expect(isMicrosoft({ address, host, password: "" })).toBe(microsoft);
  });

  it("knows no provider for an address without a domain", () => {
    expect(providerOf("label")).toBeNull();
  });
});
