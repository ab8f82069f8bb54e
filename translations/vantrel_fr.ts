<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Dialogs</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Avertissement</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirmation</translation>
    </message>
</context>
<context>
    <name>OAuth</name>
    <message>
        <source>Vantrel was not signed in. You can close this tab.</source>
        <translation>La connexion de Vantrel n’a pas abouti. Vous pouvez fermer cet onglet.</translation>
    </message>
    <message>
        <source>Vantrel is signed in. You can close this tab.</source>
        <translation>Vantrel est connecté. Vous pouvez fermer cet onglet.</translation>
    </message>
</context>
<context>
    <name>OnlineAccounts</name>
    <message>
        <source>GNOME Online Accounts is not running.</source>
        <translation>GNOME Online Accounts n’est pas lancé.</translation>
    </message>
    <message>
        <source>GNOME Online Accounts did not answer.</source>
        <translation>GNOME Online Accounts n’a pas répondu.</translation>
    </message>
    <message>
        <source>GNOME Online Accounts no longer has this account.</source>
        <translation>GNOME Online Accounts n’a plus ce compte.</translation>
    </message>
    <message>
        <source>Sign-in needed: sign in to this account again in the desktop&apos;s settings (Online Accounts). The service says: %1</source>
        <translation>Connexion requise : reconnectez-vous à ce compte dans les paramètres du bureau (Comptes en ligne). Le service indique : %1</translation>
    </message>
    <message>
        <source>GNOME Online Accounts: %1</source>
        <translation>GNOME Online Accounts : %1</translation>
    </message>
    <message>
        <source>GNOME Online Accounts gave an answer that cannot be read.</source>
        <translation>GNOME Online Accounts a donné une réponse illisible.</translation>
    </message>
    <message>
        <source>GNOME Online Accounts has no mail account &quot;%1&quot;.</source>
        <translation>GNOME Online Accounts n’a aucun compte de messagerie « %1 ».</translation>
    </message>
    <message>
        <source>The account &quot;%1&quot; of GNOME Online Accounts does not sign in with OAuth2.</source>
        <translation>Le compte « %1 » de GNOME Online Accounts ne se connecte pas par OAuth2.</translation>
    </message>
    <message>
        <source>The account &quot;%1&quot; of GNOME Online Accounts does not sign in with a password.</source>
        <translation>Le compte « %1 » de GNOME Online Accounts ne se connecte pas par mot de passe.</translation>
    </message>
</context>
<context>
    <name>TAboutFrm</name>
    <message>
        <source>About</source>
        <translation>À propos de Vantrel</translation>
    </message>
    <message>
        <source>A small tray mail checker</source>
        <translation>Un petit vérificateur de courrier pour la zone de notification</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Licensed under the MIT licence</source>
        <translation>Distribué sous la licence MIT</translation>
    </message>
</context>
<context>
    <name>TAccounts</name>
    <message>
        <source>[%1] is not read: Vantrel checks at most %2 accounts.</source>
        <translation>[%1] n’est pas lu : Vantrel vérifie au plus %2 comptes.</translation>
    </message>
    <message>
        <source>[%1] is not read: the sections of further accounts are named [Account 2] to [Account %2].</source>
        <translation>[%1] n’est pas lu : les sections des autres comptes se nomment [Account 2] à [Account %2].</translation>
    </message>
    <message>
        <source>[%1] is read as account %2, as the numbering has a gap before it; a save stores it as [%3].</source>
        <translation>[%1] est lu comme compte %2, car la numérotation a un trou avant lui ; l’enregistrement le range sous [%3].</translation>
    </message>
    <message>
        <source>There is no account to save.</source>
        <translation>Il n’y a aucun compte à enregistrer.</translation>
    </message>
    <message>
        <source>Vantrel checks at most %1 accounts.</source>
        <translation>Vantrel vérifie au plus %1 comptes.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the protocol &quot;%3&quot; is unknown; POP3 is used.</source>
        <translation>Compte « %1 » [%2] : le protocole « %3 » est inconnu ; POP3 est utilisé.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the security &quot;%3&quot; is unknown; the connection is not secured (None).</source>
        <translation>Compte « %1 » [%2] : la sécurité « %3 » est inconnue ; la connexion n’est pas sécurisée (None).</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the port &quot;%3&quot; is not a number from 1 to 65535; the protocol&apos;s own port is used.</source>
        <translation>Compte « %1 » [%2] : le port « %3 » n’est pas un nombre de 1 à 65535 ; le port propre au protocole est utilisé.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: &quot;Enabled&quot; is &quot;%3&quot;, not a number; the account is checked.</source>
        <translation>Compte « %1 » [%2] : « Enabled » vaut « %3 », pas un nombre ; le compte est vérifié.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the sign-in method &quot;%3&quot; is unknown; the password is used.</source>
        <translation>Compte « %1 » [%2]&#xa0;: la méthode de connexion « %3 » est inconnue&#xa0;; le mot de passe est utilisé.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the trusted certificate &quot;%3&quot; is not understood; no certificate is trusted.</source>
        <translation>Compte «&#xa0;%1&#xa0;» [%2]&#xa0;: le certificat de confiance «&#xa0;%3&#xa0;» n’est pas compris&#xa0;; aucun certificat n’est approuvé.</translation>
    </message>
</context>
<context>
    <name>TApplication</name>
    <message>
        <source>Unknown error</source>
        <translation>Erreur inconnue</translation>
    </message>
</context>
<context>
    <name>TForm</name>
    <message>
        <source>Cannot make a visible window modal</source>
        <translation>Impossible de rendre modale une fenêtre visible</translation>
    </message>
</context>
<context>
    <name>TIMAP4</name>
    <message>
        <source>Reply line too long</source>
        <translation>Ligne de réponse trop longue</translation>
    </message>
    <message>
        <source>The server logged in before the connection was secured</source>
        <translation>Le serveur a ouvert la session avant que la connexion soit sécurisée</translation>
    </message>
    <message>
        <source>The server takes no password on a connection without TLS</source>
        <translation>Le serveur n’accepte aucun mot de passe sur une connexion sans TLS</translation>
    </message>
    <message>
        <source>The server offers no way to log in that this program knows</source>
        <translation>Le serveur ne propose aucune connexion que ce programme connaisse</translation>
    </message>
    <message>
        <source>The server did not tell the status of INBOX</source>
        <translation>Le serveur n’a pas donné l’état d’INBOX</translation>
    </message>
    <message>
        <source>The token is sent only over TLS, and this connection has none</source>
        <translation>Le jeton n’est envoyé que par TLS, et cette connexion n’en a pas</translation>
    </message>
    <message>
        <source>The server offers no way to log in with a token</source>
        <translation>Le serveur ne propose aucune connexion par jeton</translation>
    </message>
</context>
<context>
    <name>TIcon</name>
    <message>
        <source>Cannot open icon file %1</source>
        <translation>Impossible d&apos;ouvrir le fichier d&apos;icône %1</translation>
    </message>
</context>
<context>
    <name>TIniFile</name>
    <message>
        <source>Unable to write to %1</source>
        <translation>Impossible d&apos;écrire dans %1</translation>
    </message>
</context>
<context>
    <name>TMailBase</name>
    <message>
        <source>Winsock Error No. %1</source>
        <translation>Erreur Winsock n°&#xa0;%1</translation>
    </message>
    <message>
        <source>Another operation is in progress</source>
        <translation>Une autre opération est en cours</translation>
    </message>
    <message>
        <source>Invalid Winsock Version</source>
        <translation>Version de Winsock non valide</translation>
    </message>
    <message>
        <source>Error resolving remote host</source>
        <translation>Erreur lors de la résolution de l&apos;hôte distant</translation>
    </message>
    <message>
        <source>Service name is not specified</source>
        <translation>Le nom du service n&apos;est pas indiqué</translation>
    </message>
    <message>
        <source>Operation has been canceled</source>
        <translation>L&apos;opération a été annulée</translation>
    </message>
    <message>
        <source>Operation timed out</source>
        <translation>Le délai de l&apos;opération est dépassé</translation>
    </message>
</context>
<context>
    <name>TMediaPlayer</name>
    <message>
        <source>Cannot open the sound file &quot;%1&quot;</source>
        <translation>Impossible d&apos;ouvrir le fichier son «&#xa0;%1&#xa0;»</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a wave file</source>
        <translation>«&#xa0;%1&#xa0;» n&apos;est pas un fichier WAVE</translation>
    </message>
    <message>
        <source>No sound file is open</source>
        <translation>Aucun fichier son n&apos;est ouvert</translation>
    </message>
</context>
<context>
    <name>TPOP3</name>
    <message>
        <source>&apos;%1&apos; is not a valid integer value</source>
        <translation>«&#xa0;%1&#xa0;» n&apos;est pas un nombre entier valide</translation>
    </message>
    <message>
        <source>Reply line too long</source>
        <translation>Ligne de réponse trop longue</translation>
    </message>
    <message>
        <source>Reply too long</source>
        <translation>Réponse trop longue</translation>
    </message>
    <message numerus="yes">
        <source>The server allows a login only every %n second(s)</source>
        <translation>
            <numerusform>Le serveur n’autorise une connexion que toutes les %n seconde</numerusform>
            <numerusform>Le serveur n’autorise une connexion que toutes les %n secondes</numerusform>
        </translation>
    </message>
    <message>
        <source>The token is sent only over TLS, and this connection has none</source>
        <translation>Le jeton n’est envoyé que par TLS, et cette connexion n’en a pas</translation>
    </message>
    <message>
        <source>The server offers no way to log in with a token</source>
        <translation>Le serveur ne propose aucune connexion par jeton</translation>
    </message>
</context>
<context>
    <name>TSetupFrm</name>
    <message>
        <source>Vantrel Setup</source>
        <translation>Configuration de Vantrel</translation>
    </message>
    <message>
        <source>POP3 Server:</source>
        <translation>Serveur POP3&#xa0;:</translation>
    </message>
    <message>
        <source>User Name:</source>
        <translation>Nom d&apos;utilisateur&#xa0;:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Mot de passe&#xa0;:</translation>
    </message>
    <message>
        <source>Security:</source>
        <translation>Sécurité&#xa0;:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Port&#xa0;:</translation>
    </message>
    <message>
        <source>Check mail every</source>
        <translation>Relever le courrier toutes les</translation>
    </message>
    <message>
        <source>minute(s)</source>
        <translation>minute(s)</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Aucune</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Notify with this sound when there is mail</source>
        <translation>Jouer ce son à l&apos;arrivée de courrier</translation>
    </message>
    <message>
        <source>Sound enabled</source>
        <translation>Son activé</translation>
    </message>
    <message>
        <source>Choose a sound file</source>
        <translation>Choisir un fichier son</translation>
    </message>
    <message>
        <source>Browse for a sound file</source>
        <translation>Parcourir pour un fichier son</translation>
    </message>
    <message>
        <source>Play the sound</source>
        <translation>Jouer le son</translation>
    </message>
    <message>
        <source>IMAP Server:</source>
        <translation>Serveur IMAP&#xa0;:</translation>
    </message>
    <message>
        <source>Play the sound:</source>
        <translation>Jouer le son&#xa0;:</translation>
    </message>
    <message>
        <source>Protocol:</source>
        <translation>Protocole&#xa0;:</translation>
    </message>
    <message>
        <source>Show a notification when new mail arrives</source>
        <translation>Afficher une notification à l’arrivée de nouveau courrier</translation>
    </message>
    <message>
        <source>Whenever mail is waiting</source>
        <translation>Chaque fois que du courrier attend</translation>
    </message>
    <message>
        <source>Only when new mail arrives</source>
        <translation>Seulement à l’arrivée de nouveau courrier</translation>
    </message>
    <message>
        <source>Account %1</source>
        <translation>Compte %1</translation>
    </message>
    <message>
        <source>Account:</source>
        <translation>Compte&#xa0;:</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Nom&#xa0;:</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Ajouter</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Check this account</source>
        <translation>Relever ce compte</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Tester</translation>
    </message>
    <message>
        <source>Testing...</source>
        <translation>Test en cours...</translation>
    </message>
    <message>
        <source>Vantrel checks at most %1 accounts. Remove some before you confirm.</source>
        <translation>Vantrel relève au plus %1 comptes. Supprimez-en avant de confirmer.</translation>
    </message>
    <message>
        <source>Show sender and subject</source>
        <translation>Afficher l’expéditeur et l’objet</translation>
    </message>
    <message>
        <source>Show the count on the icon</source>
        <translation>Afficher le nombre sur l’icône</translation>
    </message>
    <message>
        <source>Sign-in:</source>
        <translation>Connexion&#xa0;:</translation>
    </message>
    <message>
        <source>Issuer:</source>
        <translation>Émetteur&#xa0;:</translation>
    </message>
    <message>
        <source>Client ID:</source>
        <translation>ID client&#xa0;:</translation>
    </message>
    <message>
        <source>Scope:</source>
        <translation>Portée&#xa0;:</translation>
    </message>
    <message>
        <source>Sign in...</source>
        <translation>Se connecter...</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Online account: %1</source>
        <translation>Compte en ligne&#xa0;: %1</translation>
    </message>
    <message>
        <source>Online account: %1 (not found)</source>
        <translation>Compte en ligne&#xa0;: %1 (introuvable)</translation>
    </message>
    <message>
        <source>Signing in...</source>
        <translation>Connexion en cours...</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>Non connecté</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>inconnu</translation>
    </message>
    <message>
        <source>The server&apos;s certificate:</source>
        <translation>Le certificat du serveur&#xa0;:</translation>
    </message>
    <message>
        <source>- is not from an authority this system trusts</source>
        <translation>- ne vient d’aucune autorité à laquelle ce système se fie</translation>
    </message>
    <message>
        <source>- is not for this server&apos;s name</source>
        <translation>- n’est pas pour le nom de ce serveur</translation>
    </message>
    <message>
        <source>- is not valid yet</source>
        <translation>- n’est pas encore valable</translation>
    </message>
    <message>
        <source>- has expired</source>
        <translation>- a expiré</translation>
    </message>
    <message>
        <source>Subject: %1</source>
        <translation>Sujet&#xa0;: %1</translation>
    </message>
    <message>
        <source>Issuer: %1</source>
        <translation>Émetteur&#xa0;: %1</translation>
    </message>
    <message>
        <source>Valid from: %1</source>
        <translation>Valable du&#xa0;: %1</translation>
    </message>
    <message>
        <source>Valid until: %1</source>
        <translation>Valable jusqu’au&#xa0;: %1</translation>
    </message>
    <message>
        <source>SHA-256 fingerprint:</source>
        <translation>Empreinte SHA-256&#xa0;:</translation>
    </message>
    <message>
        <source>Trust this certificate</source>
        <translation>Faire confiance à ce certificat</translation>
    </message>
    <message>
        <source>This certificate is now trusted for %1. Test again to check the account with it; OK keeps it.</source>
        <translation>Ce certificat est maintenant approuvé pour %1. Testez à nouveau pour vérifier le compte avec lui&#xa0;; OK le conserve.</translation>
    </message>
    <message>
        <source>Desktop default (none found)</source>
        <translation>Celui du bureau (aucun trouvé)</translation>
    </message>
    <message>
        <source>Desktop default (%1)</source>
        <translation>Celui du bureau (%1)</translation>
    </message>
    <message>
        <source>Mail program:</source>
        <translation>Programme de courrier&#xa0;:</translation>
    </message>
    <message>
        <source>What &quot;Open mail&quot; and a click on the tray icon open: the desktop&apos;s mail program, or a command or web address you type</source>
        <translation>Ce qu’ouvrent «&#xa0;Ouvrir le courrier&#xa0;» et un clic sur l’icône&#xa0;: le programme de courrier du bureau, ou une commande ou une adresse web que vous tapez</translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation>Démarrer à l’ouverture de session</translation>
    </message>
    <message>
        <source>Vantrel could not be set to start at login: %1 could not be written (%2). Your other settings were saved.</source>
        <translation>Vantrel n’a pas pu être réglé pour démarrer à l’ouverture de session&#xa0;: %1 n’a pas pu être écrit (%2). Vos autres réglages ont été enregistrés.</translation>
    </message>
    <message>
        <source>Vantrel could not be kept from starting at login: %1 could not be removed (%2). Your other settings were saved.</source>
        <translation>Le démarrage de Vantrel à l’ouverture de session n’a pas pu être arrêté&#xa0;: %1 n’a pas pu être supprimé (%2). Vos autres réglages ont été enregistrés.</translation>
    </message>
    <message>
        <source>Keep the password in:</source>
        <translation>Garder le mot de passe dans&#xa0;:</translation>
    </message>
    <message>
        <source>the desktop keyring</source>
        <translation>le trousseau du bureau</translation>
    </message>
    <message>
        <source>an encrypted file in the settings folder</source>
        <translation>un fichier chiffré du dossier des réglages</translation>
    </message>
    <message>
        <source>Kept encrypted in %1/Vantrel.ini.</source>
        <translation>Gardé chiffré dans %1/Vantrel.ini.</translation>
    </message>
    <message>
        <source>Kept in the desktop keyring; if you dismiss its prompt, in %1/Vantrel.ini.</source>
        <translation>Gardé dans le trousseau du bureau&#xa0;; si vous refusez sa demande, dans %1/Vantrel.ini.</translation>
    </message>
    <message>
        <source>Sound Files (*.wav *.oga *.ogg)</source>
        <translation>Fichiers sonores (*.wav *.oga *.ogg)</translation>
    </message>
    <message>
        <source>All Files (*)</source>
        <translation>Tous les fichiers (*)</translation>
    </message>
</context>
<context>
    <name>TStatusBar</name>
    <message>
        <source>List index out of bounds (%1)</source>
        <translation>Indice de liste hors limites (%1)</translation>
    </message>
</context>
<context>
    <name>TVantrel</name>
    <message>
        <source>You might want to enter the information<byte value="xd"/>
in the Setup dialog box...</source>
        <translation>Veuillez saisir les informations<byte value="xd"/>
dans la boîte de configuration...</translation>
    </message>
    <message>
        <source>Logging In</source>
        <translation>Identification</translation>
    </message>
    <message>
        <source>Connecting to server</source>
        <translation>Connexion au serveur</translation>
    </message>
    <message>
        <source>Retrieving Message(s)</source>
        <translation>Récupération des messages</translation>
    </message>
    <message>
        <source>Deleting Message(s)</source>
        <translation>Suppression des messages</translation>
    </message>
    <message>
        <source>Logging Out</source>
        <translation>Déconnexion</translation>
    </message>
    <message>
        <source>Canceled</source>
        <translation>Annulé</translation>
    </message>
    <message>
        <source>Timed Out</source>
        <translation>Délai dépassé</translation>
    </message>
    <message>
        <source>E-Mail</source>
        <translation>Courriel</translation>
    </message>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Configure</source>
        <translation>Configurer</translation>
    </message>
    <message>
        <source>Check mail now</source>
        <translation>Relever le courrier</translation>
    </message>
    <message>
        <source>Shut down</source>
        <translation>Quitter</translation>
    </message>
    <message numerus="yes">
        <source>You have %n message(s) waiting.</source>
        <translation>
            <numerusform>Vous avez %n message en attente.</numerusform>
            <numerusform>Vous avez %n messages en attente.</numerusform>
        </translation>
    </message>
    <message>
        <source>No New Messages</source>
        <translation>Aucun nouveau message</translation>
    </message>
    <message>
        <source>the server&apos;s answer could not be read (%1)</source>
        <translation>la réponse du serveur était illisible (%1)</translation>
    </message>
    <message>
        <source>the check failed</source>
        <translation>la vérification a échoué</translation>
    </message>
    <message>
        <source>the server closed the connection</source>
        <translation>le serveur a fermé la connexion</translation>
    </message>
    <message>
        <source>the user name was refused (%1)</source>
        <translation>le nom d&apos;utilisateur a été refusé (%1)</translation>
    </message>
    <message>
        <source>the password was refused (%1)</source>
        <translation>le mot de passe a été refusé (%1)</translation>
    </message>
    <message>
        <source>the server refused STLS (%1)</source>
        <translation>le serveur a refusé STLS (%1)</translation>
    </message>
    <message>
        <source>the server answered with an error (%1)</source>
        <translation>le serveur a répondu par une erreur (%1)</translation>
    </message>
    <message>
        <source>the server&apos;s name is unknown</source>
        <translation>le nom du serveur est inconnu</translation>
    </message>
    <message>
        <source>the server could not be reached (connection refused)</source>
        <translation>le serveur était injoignable (connexion refusée)</translation>
    </message>
    <message>
        <source>the server could not be reached (no route to it)</source>
        <translation>le serveur était injoignable (aucune route vers lui)</translation>
    </message>
    <message>
        <source>the server did not answer in time</source>
        <translation>le serveur n&apos;a pas répondu à temps</translation>
    </message>
    <message>
        <source>the server could not be reached (timed out)</source>
        <translation>le serveur était injoignable (délai dépassé)</translation>
    </message>
    <message>
        <source>the check was canceled</source>
        <translation>la vérification a été annulée</translation>
    </message>
    <message>
        <source>the server&apos;s certificate was refused (it is not for the server&apos;s name)</source>
        <translation>le certificat du serveur a été refusé (il n&apos;est pas au nom du serveur)</translation>
    </message>
    <message>
        <source>the server&apos;s certificate was refused (it has expired or is not yet valid)</source>
        <translation>le certificat du serveur a été refusé (il a expiré ou n&apos;est pas encore valide)</translation>
    </message>
    <message>
        <source>the server&apos;s certificate was refused (it is not from a trusted authority)</source>
        <translation>le certificat du serveur a été refusé (il ne vient pas d&apos;une autorité de confiance)</translation>
    </message>
    <message>
        <source>the server&apos;s certificate was refused (%1)</source>
        <translation>le certificat du serveur a été refusé (%1)</translation>
    </message>
    <message>
        <source>the secure connection failed (%1)</source>
        <translation>la connexion sécurisée a échoué (%1)</translation>
    </message>
    <message>
        <source>the connection failed (%1)</source>
        <translation>la connexion a échoué (%1)</translation>
    </message>
    <message>
        <source>Check failed at %1: %2</source>
        <translation>Échec de la vérification à %1&#xa0;: %2</translation>
    </message>
    <message>
        <source>Checked at %1</source>
        <translation>Vérifié à %1</translation>
    </message>
    <message>
        <source>the stored password could not be read</source>
        <translation>le mot de passe enregistré était illisible</translation>
    </message>
    <message>
        <source>the server refused STARTTLS (%1)</source>
        <translation>le serveur a refusé STARTTLS (%1)</translation>
    </message>
    <message numerus="yes">
        <source>%n new message(s)</source>
        <translation>
            <numerusform>%n nouveau message</numerusform>
            <numerusform>%n nouveaux messages</numerusform>
        </translation>
    </message>
    <message>
        <source>Open mail</source>
        <translation>Ouvrir le courrier</translation>
    </message>
    <message>
        <source>the server refused a login so soon after the last one (%1)</source>
        <translation>le serveur a refusé une connexion si peu de temps après la précédente (%1)</translation>
    </message>
    <message>
        <source>the mailbox is in use by another session (%1)</source>
        <translation>la boîte aux lettres est utilisée par une autre session (%1)</translation>
    </message>
    <message>
        <source>the server reported a temporary problem (%1)</source>
        <translation>le serveur signale un problème temporaire (%1)</translation>
    </message>
    <message>
        <source>the server reported a lasting problem (%1)</source>
        <translation>le serveur signale un problème durable (%1)</translation>
    </message>
    <message numerus="yes">
        <source>the server allows a check only every %n second(s)</source>
        <translation>
            <numerusform>le serveur n’autorise une vérification que toutes les %n seconde</numerusform>
            <numerusform>le serveur n’autorise une vérification que toutes les %n secondes</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1&#xa0;: %2</translation>
    </message>
    <message numerus="yes">
        <source>%1: %n message(s)</source>
        <translation>
            <numerusform>%1&#xa0;: %n message</numerusform>
            <numerusform>%1&#xa0;: %n messages</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: not checked yet</source>
        <translation>%1&#xa0;: pas encore vérifié</translation>
    </message>
    <message numerus="yes">
        <source>%1: %n new message(s)</source>
        <translation>
            <numerusform>%1&#xa0;: %n nouveau message</numerusform>
            <numerusform>%1&#xa0;: %n nouveaux messages</numerusform>
        </translation>
    </message>
    <message>
        <source>A test needs the server, the user name and the password.</source>
        <translation>Un test demande le serveur, le nom d’utilisateur et le mot de passe.</translation>
    </message>
    <message>
        <source>the server, user name or password is missing</source>
        <translation>le serveur, le nom d’utilisateur ou le mot de passe manque</translation>
    </message>
    <message>
        <source>Mark as read</source>
        <translation>Marquer comme lu</translation>
    </message>
    <message>
        <source>(unknown sender)</source>
        <translation>(expéditeur inconnu)</translation>
    </message>
    <message>
        <source>(no subject)</source>
        <translation>(sans objet)</translation>
    </message>
    <message>
        <source>[%1] %2</source>
        <translation>[%1] %2</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>et %n autre</numerusform>
            <numerusform>et %n autres</numerusform>
        </translation>
    </message>
    <message>
        <source>sign-in needed</source>
        <translation>connexion nécessaire</translation>
    </message>
    <message>
        <source>a sign-in or a check of this account is under way</source>
        <translation>une connexion ou une vérification de ce compte est déjà en cours</translation>
    </message>
    <message>
        <source>the sign-in could not be renewed: %1</source>
        <translation>la connexion n’a pas pu être renouvelée&#xa0;: %1</translation>
    </message>
    <message>
        <source>the online account is gone</source>
        <translation>le compte en ligne n’existe plus</translation>
    </message>
    <message>
        <source>sign-in needed in the desktop&apos;s online accounts</source>
        <translation>connexion nécessaire dans les comptes en ligne du bureau</translation>
    </message>
    <message>
        <source>the online account signs in in a way this program does not know</source>
        <translation>le compte en ligne se connecte d’une façon que ce programme ne connaît pas</translation>
    </message>
    <message>
        <source>the account&apos;s settings changed during the sign-in</source>
        <translation>les réglages du compte ont changé pendant la connexion</translation>
    </message>
    <message>
        <source>the authorization server gave no refresh token</source>
        <translation>le serveur d’autorisation n’a donné aucun jeton d’actualisation</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Sign in first to test this account.</source>
        <translation>Connectez-vous d’abord pour tester ce compte.</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Not signed in: %1</source>
        <translation>Non connecté&#xa0;: %1</translation>
    </message>
    <message>
        <source>Sign in again to go on checking %1.</source>
        <translation>Reconnectez-vous pour continuer à relever %1.</translation>
    </message>
    <message>
        <source>Sign-in needed</source>
        <translation>Connexion nécessaire</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Se connecter</translation>
    </message>
    <message>
        <source>Sign in to %1</source>
        <translation>Se connecter à %1</translation>
    </message>
    <message>
        <source>Sign-in failed at %1: %2</source>
        <translation>Échec de la connexion à %1&#xa0;: %2</translation>
    </message>
    <message>
        <source>the stored sign-in could not be read</source>
        <translation>la connexion enregistrée était illisible</translation>
    </message>
    <message>
        <source>%1; it is not the certificate trusted for this account</source>
        <translation>%1&#xa0;; ce n’est pas le certificat approuvé pour ce compte</translation>
    </message>
    <message numerus="yes">
        <source>You had %n message(s) waiting at %1.</source>
        <translation>
            <numerusform>%n message attendait à %1.</numerusform>
            <numerusform>%n messages attendaient à %1.</numerusform>
        </translation>
    </message>
    <message>
        <source>Could not check mail</source>
        <translation>Impossible de vérifier le courrier</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <comment>the tray menu&apos;s status line: the tooltip, then its detail</comment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>On GNOME, install the AppIndicator extension (Debian package gnome-shell-extension-appindicator) and turn it on: the icon then appears by itself.</source>
        <translation>Sous GNOME, installez l’extension AppIndicator (paquet Debian gnome-shell-extension-appindicator) et activez-la&#xa0;: l’icône apparaît alors d’elle-même.</translation>
    </message>
    <message>
        <source>Open Setup</source>
        <translation>Ouvrir les réglages</translation>
    </message>
    <message>
        <source>Vantrel is running, but this desktop shows no tray icons</source>
        <translation>Vantrel fonctionne, mais ce bureau n’affiche pas d’icônes de zone de notification</translation>
    </message>
    <message>
        <source>New mail</source>
        <translation>Nouveau courrier</translation>
    </message>
</context>
<context>
    <name>TlsSession</name>
    <message>
        <source>unknown error</source>
        <translation>erreur inconnue</translation>
    </message>
    <message>
        <source>no server name to check the certificate against</source>
        <translation>aucun nom de serveur auquel comparer le certificat</translation>
    </message>
    <message>
        <source>cannot set up TLS: %1</source>
        <translation>impossible de préparer TLS&#xa0;: %1</translation>
    </message>
    <message>
        <source>cannot check the certificate against the name %1</source>
        <translation>impossible de comparer le certificat au nom %1</translation>
    </message>
    <message>
        <source>unexpected OpenSSL state %1</source>
        <translation>état OpenSSL inattendu %1</translation>
    </message>
    <message>
        <source>Certificate verification failed: %1</source>
        <translation>Échec de la vérification du certificat&#xa0;: %1</translation>
    </message>
    <message>
        <source>the server closed the connection without a TLS close</source>
        <translation>le serveur a fermé la connexion sans clôture TLS</translation>
    </message>
    <message>
        <source>the server closed the connection</source>
        <translation>le serveur a fermé la connexion</translation>
    </message>
    <message>
        <source>TLS connection failed: %1</source>
        <translation>Échec de la connexion TLS&#xa0;: %1</translation>
    </message>
    <message>
        <source>TLS handshake failed: %1</source>
        <translation>Échec de la négociation TLS&#xa0;: %1</translation>
    </message>
    <message>
        <source>%1 (not the certificate trusted for this server)</source>
        <translation>%1 (pas le certificat approuvé pour ce serveur)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Vantrel V.1.0 By Kestrovin</source>
        <translation>Vantrel V.1.0 par Kestrovin</translation>
    </message>
</context>
</TS>
