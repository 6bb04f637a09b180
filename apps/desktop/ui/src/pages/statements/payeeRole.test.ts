import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import { fr } from "../../i18n/fr";
import { payeeRole } from "./payeeRole";

describe("who a statement is sent to", () => {
  const contracts = [
    { account: "zoe", points: false, profitSplit: false },
    { account: "max", points: true, profitSplit: false },
    { account: "ami", points: false, profitSplit: true },
    { account: "duo", points: true, profitSplit: false },
    { account: "duo", points: false, profitSplit: false },
  ];

  it("names the producer of points and the partner of a profit split, else the artist", () => {
    const cases: [string, string, string, string][] = [
      ["zoe", "artist", "Envoyer à l’artiste", "Send to the artist"],
      ["max", "producer", "Envoyer au producteur", "Send to the producer"],
      ["ami", "partner", "Envoyer au partenaire", "Send to the partner"],
      ["duo", "artist", "Envoyer à l’artiste", "Send to the artist"],
      ["unknown", "artist", "Envoyer à l’artiste", "Send to the artist"],
    ];
    for (const [account, role, french, english] of cases) {
      const found = payeeRole(contracts, account);
      expect(found).toBe(role);
      expect(fr.send.buttonTo[found]).toBe(french);
      expect(en.send.buttonTo[found]).toBe(english);
    }
    expect(fr.send.toHintOf.producer).toBe("L’adresse e-mail du producteur ou de son manager.");
  });

  it("tells the producer and the partner which contract a statement is about", () => {
    expect(fr.work.form.referenceHint("points")).toBe("Imprimé sur chaque relevé, pour que le producteur sache de quel contrat il s’agit.");
    expect(fr.work.form.referenceHint("profit_split")).toBe("Imprimé sur chaque relevé, pour que le partenaire sache de quel contrat il s’agit.");
    expect(en.work.form.referenceHint("artist")).toBe("Printed on every statement, so the artist knows which contract it is.");
  });
});
