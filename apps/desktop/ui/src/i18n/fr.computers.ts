// Les mots de la page des ordinateurs : les ordinateurs du label, leurs rôles, l’invitation d’un
// nouvel ordinateur et l’identifiant de l’espace de travail.

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("fr-FR").format(count);
const fichiers = (count: number) =>
  count === 1
    ? { files: "Un fichier dépasse", nt: "", stay: "il reste", have: "l’ont", open: "l’ouvrir" }
    : { files: `${n(count)} fichiers dépassent`, nt: "nt", stay: "ils restent", have: "les ont", open: "les ouvrir" };

export const frComputers = {
  computers: {
    title: "Ordinateurs",
    hint: "Un deuxième ordinateur rejoint le label avec douze mots lus à voix haute. Rien ne passe en clair par nos serveurs. Chaque ordinateur a un rôle ; le comptable voit tout et ne change rien.",
    roles: { owner: "Propriétaire", admin: "Administrateur", staff: "Équipe", read_only: "Lecture seule" },
    roleHints: {
      owner: "Tout, y compris nommer ou retirer les propriétaires et les administrateurs.",
      admin: "Tout le travail du label, ajouter et retirer des ordinateurs.",
      staff: "Tout le travail du label : contrats, rapports, relevés.",
      read_only: "Voit tout, ne change rien. Pour le comptable ou le business manager.",
    },
    changeRole: "Changer le rôle",
    thisOne: "Cet ordinateur",
    thisComputer: "Cet ordinateur",
    device: (id: string) => `Ordinateur ${id}`,
    removedTag: "Retiré",
    removeDevice: "Retirer",
    removeWarning: "Il ne pourra plus rien lire ni écrire, et la clé du label change pour tous les autres ordinateurs. On ne peut pas revenir en arrière.",
    removeConfirm: "Retirer cet ordinateur",
    cancel: "Annuler",
    deviceRemoved: "Ordinateur retiré.",
    roleChanged: "Rôle modifié.",
    invitePerson: "Pour qui est cet ordinateur ?",
    invitePersonHint: "Un prénom suffit. Il reste dans le label, jamais sur nos serveurs.",
    inviteRole: "Son rôle",
    addDevice: "Ajouter un ordinateur",
    inviteReady: "Douze mots prêts à lire à voix haute.",
    inviteTitle: "Lisez ces douze mots à la personne devant le nouvel ordinateur",
    inviteHint: "Ils ne servent qu’une fois. Comparez ensuite le code affiché sur les deux écrans avant de confirmer.",
    exampleWords: "Mots d’exemple",
    joinAsks: (code: string) => `Un ordinateur demande à rejoindre l’espace : ${code}. Vérifiez qu’il affiche le même code.`,
    letIn: "Le laisser entrer",
    inviteWaiting: "En attente du nouvel ordinateur…",
    close: "Fermer",
    deviceIn: "Ordinateur ajouté.",
    workspaceId: "Identifiant de l’espace de travail",
    workspaceIdHint: "Un code tiré au hasard, qui ne dit rien de votre label. Donnez-le-nous si vous demandez l’effacement de vos données sur nos serveurs.",
    workspaceIdCopy: "Copier",
    workspaceIdCopied: "Identifiant copié.",
    workspaceIdCopyFailed: "L’identifiant n’a pas pu être copié. Sélectionnez-le pour le copier à la main.",
    filesTooLarge: (count: number, contact: string) => {
      const w = fichiers(count);
      return `${w.files} 25 Mo et ne passe${w.nt} pas par nos serveurs. Rien n’est perdu : ${w.stay} sur les ordinateurs qui ${w.have}, mais les autres ne peuvent pas ${w.open}. Une question ? Écrivez-nous à ${contact}.`;
    },
    relayStorageFull: (contact: string) =>
      `L’espace réservé à vos fichiers sur nos serveurs est plein. Rien n’est perdu : vos fichiers restent sur cet ordinateur et les modifications continuent de se synchroniser. Les nouveaux fichiers attendront qu’il y ait de la place. Écrivez-nous à ${contact}.`,
    roleRefused: "Ce changement n’est pas permis depuis cet ordinateur : seul un propriétaire nomme ou retire un propriétaire ou un administrateur, et le dernier propriétaire garde son rôle.",
    removeFailed: "L’ordinateur n’a pas pu être retiré. Vérifiez la connexion à Internet.",
    inviteRefused: "Cet ordinateur ne peut pas inviter avec ce rôle. Seul un propriétaire ou un administrateur ajoute un ordinateur, et seul un propriétaire ajoute un propriétaire ou un administrateur.",
    inviteFailed: "L’invitation n’a pas pu être créée. Vérifiez la connexion à Internet.",
    letInFailed: "L’ordinateur n’a pas pu entrer. L’invitation reste ouverte avec les mêmes mots et le même code : vérifiez la connexion à Internet, puis réessayez.",
    olderMembership: `Nos serveurs ont fourni une liste des ordinateurs du label plus ancienne que celle que cet ordinateur a déjà vérifiée, ou qui s’en écarte : rien n’en a été repris. Si cela se reproduit, écrivez-nous.`,
  },
};
