// The English words of the computers page, typed from the French ones.

import type { Shape } from "./dictionary";
import type { frComputers } from "./fr.computers";

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("en-US").format(count);
const files = (count: number) =>
  count === 1 ? { files: "One file is", stay: "it stays", it: "it" } : { files: `${n(count)} files are`, stay: "they stay", it: "them" };

export const enComputers: Shape<typeof frComputers> = {
  computers: {
    title: "Computers",
    hint: "A second computer joins the label with twelve words read aloud. Nothing readable passes through our servers. Every computer has a role; the accountant sees everything and changes nothing.",
    roles: { owner: "Owner", admin: "Admin", staff: "Staff", read_only: "Read-only" },
    roleHints: {
      owner: "Everything, including making or removing owners and admins.",
      admin: "All the label’s work, adding and removing computers.",
      staff: "All the label’s work: contracts, reports, statements.",
      read_only: "Sees everything, changes nothing. For the accountant or the business manager.",
    },
    changeRole: "Change the role",
    thisOne: "This computer",
    thisComputer: "This computer",
    device: (id: string) => `Computer ${id}`,
    removedTag: "Removed",
    removeDevice: "Remove",
    removeWarning: "It will no longer read or write anything, and the label’s key changes for every other computer. This can’t be undone.",
    removeConfirm: "Remove this computer",
    cancel: "Cancel",
    deviceRemoved: "Computer removed.",
    roleChanged: "Role changed.",
    invitePerson: "Who is this computer for?",
    invitePersonHint: "A first name is enough. It stays in the label, never on our servers.",
    inviteRole: "Its role",
    addDevice: "Add a computer",
    inviteReady: "Twelve words ready to read aloud.",
    inviteTitle: "Read these twelve words to the person at the new computer",
    inviteHint: "They work once. Then compare the code shown on both screens before confirming.",
    exampleWords: "Example words",
    joinAsks: (code: string) => `A computer asks to join: ${code}. Check that it shows the same code.`,
    letIn: "Let it in",
    inviteWaiting: "Waiting for the new computer…",
    close: "Close",
    deviceIn: "Computer added.",
    workspaceId: "Workspace ID",
    workspaceIdHint: "A random code that says nothing about your label. Give it to us if you ask us to erase your data from our servers.",
    workspaceIdCopy: "Copy",
    workspaceIdCopied: "ID copied.",
    workspaceIdCopyFailed: "The ID could not be copied. Select it to copy it by hand.",
    filesTooLarge: (count: number, contact: string) => {
      const w = files(count);
      return `${w.files} over 25 MB and cannot go through our servers. Nothing is lost: ${w.stay} on the computers that have ${w.it}, but the others cannot open ${w.it}. Questions? Write to us at ${contact}.`;
    },
    relayStorageFull: (contact: string) =>
      `The space for your files on our servers is full. Nothing is lost: your files stay on this computer and changes keep syncing. New files will wait until there is room. Write to us at ${contact}.`,
    roleRefused: "This change is not allowed from this computer: only an owner makes or removes an owner or an admin, and the last owner keeps the role.",
    removeFailed: "The computer could not be removed. Check the internet connection.",
    inviteRefused: "This computer cannot invite with that role. Only an owner or an admin adds a computer, and only an owner adds an owner or an admin.",
    inviteFailed: "The invitation could not be made. Check the internet connection.",
    letInFailed: "The computer could not be let in. The invitation stays open with the same words and code: check the internet connection, then try again.",
    olderMembership:
      "Our servers served an older list of the label’s computers than the one this computer already checked, or one that departs from it: nothing was taken from it. If this goes on, write to us.",
  },
};
