<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Dialogs</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
</context>
<context>
    <name>OAuth</name>
    <message>
        <source>Vantrel was not signed in. You can close this tab.</source>
        <translation>Vantrel wurde nicht angemeldet. Sie können diesen Tab schließen.</translation>
    </message>
    <message>
        <source>Vantrel is signed in. You can close this tab.</source>
        <translation>Vantrel ist angemeldet. Sie können diesen Tab schließen.</translation>
    </message>
</context>
<context>
    <name>OnlineAccounts</name>
    <message>
        <source>GNOME Online Accounts is not running.</source>
        <translation>GNOME Online Accounts läuft nicht.</translation>
    </message>
    <message>
        <source>GNOME Online Accounts did not answer.</source>
        <translation>GNOME Online Accounts hat nicht geantwortet.</translation>
    </message>
    <message>
        <source>GNOME Online Accounts no longer has this account.</source>
        <translation>GNOME Online Accounts hat dieses Konto nicht mehr.</translation>
    </message>
    <message>
        <source>Sign-in needed: sign in to this account again in the desktop&apos;s settings (Online Accounts). The service says: %1</source>
        <translation>Anmeldung nötig: Melden Sie sich in den Einstellungen der Arbeitsumgebung (Online-Konten) erneut bei diesem Konto an. Der Dienst meldet: %1</translation>
    </message>
    <message>
        <source>GNOME Online Accounts: %1</source>
        <translation>GNOME Online Accounts: %1</translation>
    </message>
    <message>
        <source>GNOME Online Accounts gave an answer that cannot be read.</source>
        <translation>GNOME Online Accounts hat eine unlesbare Antwort gegeben.</translation>
    </message>
    <message>
        <source>GNOME Online Accounts has no mail account &quot;%1&quot;.</source>
        <translation>GNOME Online Accounts hat kein E-Mail-Konto „%1“.</translation>
    </message>
    <message>
        <source>The account &quot;%1&quot; of GNOME Online Accounts does not sign in with OAuth2.</source>
        <translation>Das Konto „%1“ von GNOME Online Accounts meldet sich nicht mit OAuth2 an.</translation>
    </message>
    <message>
        <source>The account &quot;%1&quot; of GNOME Online Accounts does not sign in with a password.</source>
        <translation>Das Konto „%1“ von GNOME Online Accounts meldet sich nicht mit einem Passwort an.</translation>
    </message>
</context>
<context>
    <name>TAboutFrm</name>
    <message>
        <source>About</source>
        <translation>Über Vantrel</translation>
    </message>
    <message>
        <source>A small tray mail checker</source>
        <translation>Ein kleiner Mail-Prüfer für die Kontrollleiste</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Licensed under the MIT licence</source>
        <translation>Lizenziert unter der MIT-Lizenz</translation>
    </message>
</context>
<context>
    <name>TAccounts</name>
    <message>
        <source>[%1] is not read: Vantrel checks at most %2 accounts.</source>
        <translation>[%1] wird nicht gelesen: Vantrel prüft höchstens %2 Konten.</translation>
    </message>
    <message>
        <source>[%1] is not read: the sections of further accounts are named [Account 2] to [Account %2].</source>
        <translation>[%1] wird nicht gelesen: Die Abschnitte weiterer Konten heißen [Account 2] bis [Account %2].</translation>
    </message>
    <message>
        <source>[%1] is read as account %2, as the numbering has a gap before it; a save stores it as [%3].</source>
        <translation>[%1] wird als Konto %2 gelesen, da die Nummerierung davor eine Lücke hat; beim Speichern wird es als [%3] abgelegt.</translation>
    </message>
    <message>
        <source>There is no account to save.</source>
        <translation>Es gibt kein Konto zum Speichern.</translation>
    </message>
    <message>
        <source>Vantrel checks at most %1 accounts.</source>
        <translation>Vantrel prüft höchstens %1 Konten.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the protocol &quot;%3&quot; is unknown; POP3 is used.</source>
        <translation>Konto „%1“ [%2]: Das Protokoll „%3“ ist unbekannt; POP3 wird verwendet.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the security &quot;%3&quot; is unknown; the connection is not secured (None).</source>
        <translation>Konto „%1“ [%2]: Die Sicherheit „%3“ ist unbekannt; die Verbindung wird nicht gesichert (None).</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the port &quot;%3&quot; is not a number from 1 to 65535; the protocol&apos;s own port is used.</source>
        <translation>Konto „%1“ [%2]: Der Port „%3“ ist keine Zahl von 1 bis 65535; der Standardport des Protokolls wird verwendet.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: &quot;Enabled&quot; is &quot;%3&quot;, not a number; the account is checked.</source>
        <translation>Konto „%1“ [%2]: „Enabled“ ist „%3“, keine Zahl; das Konto wird geprüft.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the sign-in method &quot;%3&quot; is unknown; the password is used.</source>
        <translation>Konto „%1“ [%2]: Die Anmeldeart „%3“ ist unbekannt; das Passwort wird verwendet.</translation>
    </message>
    <message>
        <source>Account &quot;%1&quot; [%2]: the trusted certificate &quot;%3&quot; is not understood; no certificate is trusted.</source>
        <translation>Konto „%1“ [%2]: Das vertraute Zertifikat „%3“ ist unverständlich; keinem Zertifikat wird vertraut.</translation>
    </message>
</context>
<context>
    <name>TApplication</name>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
</context>
<context>
    <name>TForm</name>
    <message>
        <source>Cannot make a visible window modal</source>
        <translation>Ein sichtbares Fenster kann nicht modal werden</translation>
    </message>
</context>
<context>
    <name>TIMAP4</name>
    <message>
        <source>Reply line too long</source>
        <translation>Antwortzeile zu lang</translation>
    </message>
    <message>
        <source>The server logged in before the connection was secured</source>
        <translation>Der Server hat angemeldet, bevor die Verbindung gesichert war</translation>
    </message>
    <message>
        <source>The server takes no password on a connection without TLS</source>
        <translation>Der Server nimmt auf einer Verbindung ohne TLS kein Passwort an</translation>
    </message>
    <message>
        <source>The server offers no way to log in that this program knows</source>
        <translation>Der Server bietet keine Anmeldung an, die dieses Programm kennt</translation>
    </message>
    <message>
        <source>The server did not tell the status of INBOX</source>
        <translation>Der Server hat den Zustand von INBOX nicht genannt</translation>
    </message>
    <message>
        <source>The token is sent only over TLS, and this connection has none</source>
        <translation>Das Token wird nur über TLS gesendet, und diese Verbindung hat keines</translation>
    </message>
    <message>
        <source>The server offers no way to log in with a token</source>
        <translation>Der Server bietet keine Anmeldung mit einem Token an</translation>
    </message>
</context>
<context>
    <name>TIcon</name>
    <message>
        <source>Cannot open icon file %1</source>
        <translation>Die Symboldatei %1 kann nicht geöffnet werden</translation>
    </message>
</context>
<context>
    <name>TIniFile</name>
    <message>
        <source>Unable to write to %1</source>
        <translation>In %1 kann nicht geschrieben werden</translation>
    </message>
</context>
<context>
    <name>TMailBase</name>
    <message>
        <source>Winsock Error No. %1</source>
        <translation>Winsock-Fehler Nr. %1</translation>
    </message>
    <message>
        <source>Another operation is in progress</source>
        <translation>Ein anderer Vorgang läuft bereits</translation>
    </message>
    <message>
        <source>Invalid Winsock Version</source>
        <translation>Ungültige Winsock-Version</translation>
    </message>
    <message>
        <source>Error resolving remote host</source>
        <translation>Fehler beim Auflösen des entfernten Rechners</translation>
    </message>
    <message>
        <source>Service name is not specified</source>
        <translation>Kein Dienstname angegeben</translation>
    </message>
    <message>
        <source>Operation has been canceled</source>
        <translation>Der Vorgang wurde abgebrochen</translation>
    </message>
    <message>
        <source>Operation timed out</source>
        <translation>Zeitüberschreitung beim Vorgang</translation>
    </message>
</context>
<context>
    <name>TMediaPlayer</name>
    <message>
        <source>Cannot open the sound file &quot;%1&quot;</source>
        <translation>Die Klangdatei „%1“ kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a wave file</source>
        <translation>„%1“ ist keine Wave-Datei</translation>
    </message>
    <message>
        <source>No sound file is open</source>
        <translation>Keine Klangdatei geöffnet</translation>
    </message>
</context>
<context>
    <name>TPOP3</name>
    <message>
        <source>&apos;%1&apos; is not a valid integer value</source>
        <translation>„%1“ ist keine gültige ganze Zahl</translation>
    </message>
    <message>
        <source>Reply line too long</source>
        <translation>Antwortzeile zu lang</translation>
    </message>
    <message>
        <source>Reply too long</source>
        <translation>Antwort zu lang</translation>
    </message>
    <message numerus="yes">
        <source>The server allows a login only every %n second(s)</source>
        <translation>
            <numerusform>Der Server erlaubt eine Anmeldung nur alle %n Sekunde</numerusform>
            <numerusform>Der Server erlaubt eine Anmeldung nur alle %n Sekunden</numerusform>
        </translation>
    </message>
    <message>
        <source>The token is sent only over TLS, and this connection has none</source>
        <translation>Das Token wird nur über TLS gesendet, und diese Verbindung hat keines</translation>
    </message>
    <message>
        <source>The server offers no way to log in with a token</source>
        <translation>Der Server bietet keine Anmeldung mit einem Token an</translation>
    </message>
</context>
<context>
    <name>TSetupFrm</name>
    <message>
        <source>Vantrel Setup</source>
        <translation>Vantrel einrichten</translation>
    </message>
    <message>
        <source>POP3 Server:</source>
        <translation>POP3-Server:</translation>
    </message>
    <message>
        <source>User Name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <source>Security:</source>
        <translation>Sicherheit:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>Check mail every</source>
        <translation>Post prüfen alle</translation>
    </message>
    <message>
        <source>minute(s)</source>
        <translation>Minute(n)</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Notify with this sound when there is mail</source>
        <translation>Bei neuer Post diesen Klang abspielen</translation>
    </message>
    <message>
        <source>Sound enabled</source>
        <translation>Klang ein</translation>
    </message>
    <message>
        <source>Choose a sound file</source>
        <translation>Klangdatei wählen</translation>
    </message>
    <message>
        <source>Browse for a sound file</source>
        <translation>Klangdatei suchen</translation>
    </message>
    <message>
        <source>Play the sound</source>
        <translation>Klang abspielen</translation>
    </message>
    <message>
        <source>IMAP Server:</source>
        <translation>IMAP-Server:</translation>
    </message>
    <message>
        <source>Play the sound:</source>
        <translation>Klang abspielen:</translation>
    </message>
    <message>
        <source>Protocol:</source>
        <translation>Protokoll:</translation>
    </message>
    <message>
        <source>Show a notification when new mail arrives</source>
        <translation>Eine Benachrichtigung zeigen, wenn neue Post eintrifft</translation>
    </message>
    <message>
        <source>Whenever mail is waiting</source>
        <translation>Immer, wenn Post wartet</translation>
    </message>
    <message>
        <source>Only when new mail arrives</source>
        <translation>Nur, wenn neue Post eintrifft</translation>
    </message>
    <message>
        <source>Account %1</source>
        <translation>Konto %1</translation>
    </message>
    <message>
        <source>Account:</source>
        <translation>Konto:</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Check this account</source>
        <translation>Dieses Konto abrufen</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Testen</translation>
    </message>
    <message>
        <source>Testing...</source>
        <translation>Wird getestet...</translation>
    </message>
    <message>
        <source>Vantrel checks at most %1 accounts. Remove some before you confirm.</source>
        <translation>Vantrel ruft höchstens %1 Konten ab. Entfernen Sie einige, bevor Sie bestätigen.</translation>
    </message>
    <message>
        <source>Show sender and subject</source>
        <translation>Absender und Betreff zeigen</translation>
    </message>
    <message>
        <source>Show the count on the icon</source>
        <translation>Die Anzahl auf dem Symbol zeigen</translation>
    </message>
    <message>
        <source>Sign-in:</source>
        <translation>Anmeldung:</translation>
    </message>
    <message>
        <source>Issuer:</source>
        <translation>Aussteller:</translation>
    </message>
    <message>
        <source>Client ID:</source>
        <translation>Client-ID:</translation>
    </message>
    <message>
        <source>Scope:</source>
        <translation>Bereich:</translation>
    </message>
    <message>
        <source>Sign in...</source>
        <translation>Anmelden...</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Online account: %1</source>
        <translation>Online-Konto: %1</translation>
    </message>
    <message>
        <source>Online account: %1 (not found)</source>
        <translation>Online-Konto: %1 (nicht gefunden)</translation>
    </message>
    <message>
        <source>Signing in...</source>
        <translation>Anmeldung läuft...</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Angemeldet</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>Nicht angemeldet</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>The server&apos;s certificate:</source>
        <translation>Das Zertifikat des Servers:</translation>
    </message>
    <message>
        <source>- is not from an authority this system trusts</source>
        <translation>- stammt von keiner Stelle, der dieses System vertraut</translation>
    </message>
    <message>
        <source>- is not for this server&apos;s name</source>
        <translation>- gilt nicht für den Namen dieses Servers</translation>
    </message>
    <message>
        <source>- is not valid yet</source>
        <translation>- ist noch nicht gültig</translation>
    </message>
    <message>
        <source>- has expired</source>
        <translation>- ist abgelaufen</translation>
    </message>
    <message>
        <source>Subject: %1</source>
        <translation>Inhaber: %1</translation>
    </message>
    <message>
        <source>Issuer: %1</source>
        <translation>Aussteller: %1</translation>
    </message>
    <message>
        <source>Valid from: %1</source>
        <translation>Gültig ab: %1</translation>
    </message>
    <message>
        <source>Valid until: %1</source>
        <translation>Gültig bis: %1</translation>
    </message>
    <message>
        <source>SHA-256 fingerprint:</source>
        <translation>SHA-256-Fingerabdruck:</translation>
    </message>
    <message>
        <source>Trust this certificate</source>
        <translation>Diesem Zertifikat vertrauen</translation>
    </message>
    <message>
        <source>This certificate is now trusted for %1. Test again to check the account with it; OK keeps it.</source>
        <translation>Diesem Zertifikat wird nun für %1 vertraut. Testen Sie erneut, um das Konto damit zu prüfen; OK behält es.</translation>
    </message>
    <message>
        <source>Desktop default (none found)</source>
        <translation>Vorgabe der Arbeitsumgebung (keine gefunden)</translation>
    </message>
    <message>
        <source>Desktop default (%1)</source>
        <translation>Vorgabe der Arbeitsumgebung (%1)</translation>
    </message>
    <message>
        <source>Mail program:</source>
        <translation>E-Mail-Programm:</translation>
    </message>
    <message>
        <source>What &quot;Open mail&quot; and a click on the tray icon open: the desktop&apos;s mail program, or a command or web address you type</source>
        <translation>Was „Post öffnen“ und ein Klick auf das Symbol öffnen: das E-Mail-Programm der Arbeitsumgebung oder ein Befehl oder eine Webadresse, die Sie eingeben</translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation>Bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Vantrel could not be set to start at login: %1 could not be written (%2). Your other settings were saved.</source>
        <translation>Vantrel konnte nicht für den Start bei der Anmeldung eingerichtet werden: %1 konnte nicht geschrieben werden (%2). Ihre übrigen Einstellungen wurden gespeichert.</translation>
    </message>
    <message>
        <source>Vantrel could not be kept from starting at login: %1 could not be removed (%2). Your other settings were saved.</source>
        <translation>Der Start von Vantrel bei der Anmeldung konnte nicht abgeschaltet werden: %1 konnte nicht entfernt werden (%2). Ihre übrigen Einstellungen wurden gespeichert.</translation>
    </message>
    <message>
        <source>Keep the password in:</source>
        <translation>Passwort aufbewahren in:</translation>
    </message>
    <message>
        <source>the desktop keyring</source>
        <translation>dem Schlüsselbund der Arbeitsumgebung</translation>
    </message>
    <message>
        <source>an encrypted file in the settings folder</source>
        <translation>einer verschlüsselten Datei im Einstellungsordner</translation>
    </message>
    <message>
        <source>Kept encrypted in %1/Vantrel.ini.</source>
        <translation>Verschlüsselt aufbewahrt in %1/Vantrel.ini.</translation>
    </message>
    <message>
        <source>Kept in the desktop keyring; if you dismiss its prompt, in %1/Vantrel.ini.</source>
        <translation>Im Schlüsselbund der Arbeitsumgebung aufbewahrt; wenn Sie dessen Abfrage abweisen, in %1/Vantrel.ini.</translation>
    </message>
    <message>
        <source>Sound Files (*.wav *.oga *.ogg)</source>
        <translation>Klangdateien (*.wav *.oga *.ogg)</translation>
    </message>
    <message>
        <source>All Files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
</context>
<context>
    <name>TStatusBar</name>
    <message>
        <source>List index out of bounds (%1)</source>
        <translation>Listenindex außerhalb des gültigen Bereichs (%1)</translation>
    </message>
</context>
<context>
    <name>TVantrel</name>
    <message>
        <source>You might want to enter the information<byte value="xd"/>
in the Setup dialog box...</source>
        <translation>Bitte geben Sie die Angaben<byte value="xd"/>
im Einrichtungsdialog ein...</translation>
    </message>
    <message>
        <source>Logging In</source>
        <translation>Anmeldung</translation>
    </message>
    <message>
        <source>Connecting to server</source>
        <translation>Verbindung zum Server</translation>
    </message>
    <message>
        <source>Retrieving Message(s)</source>
        <translation>Nachrichten werden abgerufen</translation>
    </message>
    <message>
        <source>Deleting Message(s)</source>
        <translation>Nachrichten werden gelöscht</translation>
    </message>
    <message>
        <source>Logging Out</source>
        <translation>Abmeldung</translation>
    </message>
    <message>
        <source>Canceled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Timed Out</source>
        <translation>Zeitüberschreitung</translation>
    </message>
    <message>
        <source>E-Mail</source>
        <translation>E-Mail</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Configure</source>
        <translation>Einrichten</translation>
    </message>
    <message>
        <source>Check mail now</source>
        <translation>Jetzt Post prüfen</translation>
    </message>
    <message>
        <source>Shut down</source>
        <translation>Beenden</translation>
    </message>
    <message numerus="yes">
        <source>You have %n message(s) waiting.</source>
        <translation>
            <numerusform>Sie haben %n wartende Nachricht.</numerusform>
            <numerusform>Sie haben %n wartende Nachrichten.</numerusform>
        </translation>
    </message>
    <message>
        <source>No New Messages</source>
        <translation>Keine neuen Nachrichten</translation>
    </message>
    <message>
        <source>the server&apos;s answer could not be read (%1)</source>
        <translation>die Antwort des Servers war nicht lesbar (%1)</translation>
    </message>
    <message>
        <source>the check failed</source>
        <translation>die Prüfung ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>the server closed the connection</source>
        <translation>der Server hat die Verbindung beendet</translation>
    </message>
    <message>
        <source>the user name was refused (%1)</source>
        <translation>der Benutzername wurde abgelehnt (%1)</translation>
    </message>
    <message>
        <source>the password was refused (%1)</source>
        <translation>das Passwort wurde abgelehnt (%1)</translation>
    </message>
    <message>
        <source>the server refused STLS (%1)</source>
        <translation>der Server hat STLS abgelehnt (%1)</translation>
    </message>
    <message>
        <source>the server answered with an error (%1)</source>
        <translation>der Server hat mit einem Fehler geantwortet (%1)</translation>
    </message>
    <message>
        <source>the server&apos;s name is unknown</source>
        <translation>der Name des Servers ist unbekannt</translation>
    </message>
    <message>
        <source>the server could not be reached (connection refused)</source>
        <translation>der Server war nicht erreichbar (Verbindung abgelehnt)</translation>
    </message>
    <message>
        <source>the server could not be reached (no route to it)</source>
        <translation>der Server war nicht erreichbar (kein Weg dorthin)</translation>
    </message>
    <message>
        <source>the server did not answer in time</source>
        <translation>der Server hat nicht rechtzeitig geantwortet</translation>
    </message>
    <message>
        <source>the server could not be reached (timed out)</source>
        <translation>der Server war nicht erreichbar (Zeitüberschreitung)</translation>
    </message>
    <message>
        <source>the check was canceled</source>
        <translation>die Prüfung wurde abgebrochen</translation>
    </message>
    <message>
        <source>the server&apos;s certificate was refused (it is not for the server&apos;s name)</source>
        <translation>das Zertifikat des Servers wurde abgelehnt (es gilt nicht für den Namen des Servers)</translation>
    </message>
    <message>
        <source>the server&apos;s certificate was refused (it has expired or is not yet valid)</source>
        <translation>das Zertifikat des Servers wurde abgelehnt (es ist abgelaufen oder noch nicht gültig)</translation>
    </message>
    <message>
        <source>the server&apos;s certificate was refused (it is not from a trusted authority)</source>
        <translation>das Zertifikat des Servers wurde abgelehnt (es stammt von keiner vertrauenswürdigen Stelle)</translation>
    </message>
    <message>
        <source>the server&apos;s certificate was refused (%1)</source>
        <translation>das Zertifikat des Servers wurde abgelehnt (%1)</translation>
    </message>
    <message>
        <source>the secure connection failed (%1)</source>
        <translation>die sichere Verbindung ist fehlgeschlagen (%1)</translation>
    </message>
    <message>
        <source>the connection failed (%1)</source>
        <translation>die Verbindung ist fehlgeschlagen (%1)</translation>
    </message>
    <message>
        <source>Check failed at %1: %2</source>
        <translation>Prüfung um %1 fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>Checked at %1</source>
        <translation>Geprüft um %1</translation>
    </message>
    <message>
        <source>the stored password could not be read</source>
        <translation>das gespeicherte Passwort war nicht lesbar</translation>
    </message>
    <message>
        <source>the server refused STARTTLS (%1)</source>
        <translation>der Server hat STARTTLS abgelehnt (%1)</translation>
    </message>
    <message numerus="yes">
        <source>%n new message(s)</source>
        <translation>
            <numerusform>%n neue Nachricht</numerusform>
            <numerusform>%n neue Nachrichten</numerusform>
        </translation>
    </message>
    <message>
        <source>Open mail</source>
        <translation>Post öffnen</translation>
    </message>
    <message>
        <source>the server refused a login so soon after the last one (%1)</source>
        <translation>der Server hat eine Anmeldung so kurz nach der letzten abgelehnt (%1)</translation>
    </message>
    <message>
        <source>the mailbox is in use by another session (%1)</source>
        <translation>das Postfach wird von einer anderen Sitzung benutzt (%1)</translation>
    </message>
    <message>
        <source>the server reported a temporary problem (%1)</source>
        <translation>der Server meldet ein vorübergehendes Problem (%1)</translation>
    </message>
    <message>
        <source>the server reported a lasting problem (%1)</source>
        <translation>der Server meldet ein dauerhaftes Problem (%1)</translation>
    </message>
    <message numerus="yes">
        <source>the server allows a check only every %n second(s)</source>
        <translation>
            <numerusform>der Server erlaubt eine Abfrage nur alle %n Sekunde</numerusform>
            <numerusform>der Server erlaubt eine Abfrage nur alle %n Sekunden</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message numerus="yes">
        <source>%1: %n message(s)</source>
        <translation>
            <numerusform>%1: %n Nachricht</numerusform>
            <numerusform>%1: %n Nachrichten</numerusform>
        </translation>
    </message>
    <message>
        <source>%1: not checked yet</source>
        <translation>%1: noch nicht geprüft</translation>
    </message>
    <message numerus="yes">
        <source>%1: %n new message(s)</source>
        <translation>
            <numerusform>%1: %n neue Nachricht</numerusform>
            <numerusform>%1: %n neue Nachrichten</numerusform>
        </translation>
    </message>
    <message>
        <source>A test needs the server, the user name and the password.</source>
        <translation>Für einen Test werden der Server, der Benutzername und das Passwort gebraucht.</translation>
    </message>
    <message>
        <source>the server, user name or password is missing</source>
        <translation>der Server, der Benutzername oder das Passwort fehlt</translation>
    </message>
    <message>
        <source>Mark as read</source>
        <translation>Als gelesen markieren</translation>
    </message>
    <message>
        <source>(unknown sender)</source>
        <translation>(unbekannter Absender)</translation>
    </message>
    <message>
        <source>(no subject)</source>
        <translation>(kein Betreff)</translation>
    </message>
    <message>
        <source>[%1] %2</source>
        <translation>[%1] %2</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>und %n weitere</numerusform>
            <numerusform>und %n weitere</numerusform>
        </translation>
    </message>
    <message>
        <source>sign-in needed</source>
        <translation>Anmeldung nötig</translation>
    </message>
    <message>
        <source>a sign-in or a check of this account is under way</source>
        <translation>eine Anmeldung oder Prüfung dieses Kontos läuft bereits</translation>
    </message>
    <message>
        <source>the sign-in could not be renewed: %1</source>
        <translation>die Anmeldung konnte nicht erneuert werden: %1</translation>
    </message>
    <message>
        <source>the online account is gone</source>
        <translation>das Online-Konto gibt es nicht mehr</translation>
    </message>
    <message>
        <source>sign-in needed in the desktop&apos;s online accounts</source>
        <translation>Anmeldung in den Online-Konten der Arbeitsumgebung nötig</translation>
    </message>
    <message>
        <source>the online account signs in in a way this program does not know</source>
        <translation>das Online-Konto meldet sich auf eine Art an, die dieses Programm nicht kennt</translation>
    </message>
    <message>
        <source>the account&apos;s settings changed during the sign-in</source>
        <translation>die Einstellungen des Kontos haben sich während der Anmeldung geändert</translation>
    </message>
    <message>
        <source>the authorization server gave no refresh token</source>
        <translation>der Autorisierungsserver hat kein Aktualisierungstoken gegeben</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Sign in first to test this account.</source>
        <translation>Melden Sie sich zuerst an, um dieses Konto zu testen.</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Angemeldet</translation>
    </message>
    <message>
        <source>Not signed in: %1</source>
        <translation>Nicht angemeldet: %1</translation>
    </message>
    <message>
        <source>Sign in again to go on checking %1.</source>
        <translation>Melden Sie sich erneut an, damit %1 weiter geprüft wird.</translation>
    </message>
    <message>
        <source>Sign-in needed</source>
        <translation>Anmeldung nötig</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Sign in to %1</source>
        <translation>Bei %1 anmelden</translation>
    </message>
    <message>
        <source>Sign-in failed at %1: %2</source>
        <translation>Anmeldung fehlgeschlagen um %1: %2</translation>
    </message>
    <message>
        <source>the stored sign-in could not be read</source>
        <translation>die gespeicherte Anmeldung konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>%1; it is not the certificate trusted for this account</source>
        <translation>%1; es ist nicht das Zertifikat, dem für dieses Konto vertraut wird</translation>
    </message>
    <message numerus="yes">
        <source>You had %n message(s) waiting at %1.</source>
        <translation>
            <numerusform>Um %1 wartete %n Nachricht.</numerusform>
            <numerusform>Um %1 warteten %n Nachrichten.</numerusform>
        </translation>
    </message>
    <message>
        <source>Could not check mail</source>
        <translation>Post konnte nicht geprüft werden</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <comment>the tray menu&apos;s status line: the tooltip, then its detail</comment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>On GNOME, install the AppIndicator extension (Debian package gnome-shell-extension-appindicator) and turn it on: the icon then appears by itself.</source>
        <translation>Unter GNOME installieren Sie die Erweiterung AppIndicator (Debian-Paket gnome-shell-extension-appindicator) und schalten sie ein: Das Symbol erscheint dann von selbst.</translation>
    </message>
    <message>
        <source>Open Setup</source>
        <translation>Einstellungen öffnen</translation>
    </message>
    <message>
        <source>Vantrel is running, but this desktop shows no tray icons</source>
        <translation>Vantrel läuft, aber diese Arbeitsumgebung zeigt keine Symbole im Infobereich</translation>
    </message>
    <message>
        <source>New mail</source>
        <translation>Neue Post</translation>
    </message>
</context>
<context>
    <name>TlsSession</name>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>no server name to check the certificate against</source>
        <translation>kein Servername, mit dem das Zertifikat verglichen werden kann</translation>
    </message>
    <message>
        <source>cannot set up TLS: %1</source>
        <translation>TLS kann nicht eingerichtet werden: %1</translation>
    </message>
    <message>
        <source>cannot check the certificate against the name %1</source>
        <translation>das Zertifikat kann nicht mit dem Namen %1 verglichen werden</translation>
    </message>
    <message>
        <source>unexpected OpenSSL state %1</source>
        <translation>unerwarteter OpenSSL-Zustand %1</translation>
    </message>
    <message>
        <source>Certificate verification failed: %1</source>
        <translation>Zertifikatsprüfung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>the server closed the connection without a TLS close</source>
        <translation>der Server hat die Verbindung ohne TLS-Abschluss beendet</translation>
    </message>
    <message>
        <source>the server closed the connection</source>
        <translation>der Server hat die Verbindung beendet</translation>
    </message>
    <message>
        <source>TLS connection failed: %1</source>
        <translation>TLS-Verbindung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>TLS handshake failed: %1</source>
        <translation>TLS-Aushandlung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>%1 (not the certificate trusted for this server)</source>
        <translation>%1 (nicht das Zertifikat, dem für diesen Server vertraut wird)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Vantrel V.1.0 By Kestrovin</source>
        <translation>Vantrel V.1.0 von Kestrovin</translation>
    </message>
</context>
</TS>
