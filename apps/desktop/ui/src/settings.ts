// Deployment settings of the page: addresses that belong to the maker, not to the code.

// The maker's contact address, named in texts that invite the label to write.
export const contactAddress = "hello@tallyhand.app";
// The maker's web site (privacy, terms and help pages).
export const makerSite = "https://tallyhand.app";
// The host the updater asks for new versions, named in the updates hint.
export const updateHost = "releases.tallyhand.app";
// The artist portal's address, the start of every published link.
export const portalAddress = "https://portal.tallyhand.app";
// The SMTP submission hosts of the two mail services whose addresses the send panel recognises,
// with their mail domains.
export const googleSmtpHost = "smtp.gmail.com";
export const googleMailDomains: readonly string[] = ["gmail.com", "googlemail.com"];
export const appleSmtpHost = "smtp.mail.me.com";
export const appleMailDomains: readonly string[] = ["icloud.com", "me.com", "mac.com"];
// The publisher line of the about section: the publisher's name, legal form, company number and
// town, in French and English.
export const publisherLine = {
  fr: "pemdry, éditeur de Tallyhand · Paris, France",
  en: "pemdry, publisher of Tallyhand · Paris, France",
};
