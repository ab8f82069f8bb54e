#!/usr/bin/python3
"""A stand-in for the desktop's online accounts service (org.gnome.OnlineAccounts)
on the test's private session bus.

It owns the service's name, keeps its accounts as objects under
/org/gnome/OnlineAccounts/Accounts/ with the interfaces the real service
gives them, lists them with the ObjectManager's GetManagedObjects at
/org/gnome/OnlineAccounts, and writes "ready" on stdout once it owns the
name. Each GetAccessToken answers another token ("token-N" for the Nth
call), and the test asks how often a method was called through
org.vantrel.Test.Calls at /org/gnome/OnlineAccounts.

The accounts:
  account_oauth      mail over IMAP with TLS, OAuth2-based
  account_password   mail over IMAP with STARTTLS, password-based, no
                     presentation identity (the address names it)
  account_attention  mail over plain IMAP, OAuth2-based, AttentionNeeded: the
                     service cannot sign in for it (NotAuthorized)
  account_calendar   no Mail interface
  account_disabled   mail turned off by the user (MailDisabled)
  account_smtp_only  a Mail interface without IMAP

usage: goa_stand_in.py [--silent] [--mail-server HOST:PORT]
  --silent       answers only org.vantrel.Test: every other call is held,
                 until org.vantrel.Test.Release answers the held ones
  --mail-server  every account that has IMAP gives HOST:PORT as its
                 ImapHost, over plain IMAP (neither SSL nor STARTTLS), so
                 that the whole program checks a test's own server on
                 loopback; the user names stay as above
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.gnome.OnlineAccounts"
ROOT = "/org/gnome/OnlineAccounts"
ACCOUNT = "org.gnome.OnlineAccounts.Account"
MAIL = "org.gnome.OnlineAccounts.Mail"
OAUTH2 = "org.gnome.OnlineAccounts.OAuth2Based"
PASSWORD = "org.gnome.OnlineAccounts.PasswordBased"
CALENDAR = "org.gnome.OnlineAccounts.Calendar"
MANAGER = "org.gnome.OnlineAccounts.Manager"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
TEST = "org.vantrel.Test"
NOT_AUTHORIZED = "org.gnome.OnlineAccounts.Error.NotAuthorized"


def account_props(ident, provider, identity, presentation, attention=False, mail_disabled=False):
    return {
        "ProviderType": dbus.String(provider.lower()),
        "ProviderName": dbus.String(provider),
        "ProviderIcon": dbus.String(""),
        "Id": dbus.String(ident),
        "IsLocked": dbus.Boolean(False),
        "IsTemporary": dbus.Boolean(False),
        "AttentionNeeded": dbus.Boolean(attention),
        "Identity": dbus.String(identity),
        "PresentationIdentity": dbus.String(presentation),
        "MailDisabled": dbus.Boolean(mail_disabled),
        "CalendarDisabled": dbus.Boolean(False),
    }


def mail_props(address, imap, host, user, ssl, tls):
    return {
        "EmailAddress": dbus.String(address),
        "Name": dbus.String(""),
        "ImapSupported": dbus.Boolean(imap),
        "ImapHost": dbus.String(host),
        "ImapUserName": dbus.String(user),
        "ImapUseSsl": dbus.Boolean(ssl),
        "ImapUseTls": dbus.Boolean(tls),
        "ImapAcceptSslErrors": dbus.Boolean(False),
        "SmtpSupported": dbus.Boolean(True),
        "SmtpHost": dbus.String("smtp.example.org"),
    }


OAUTH2_PROPS = {"ClientId": dbus.String("client-of-the-service"), "ClientSecret": dbus.String("")}

ACCOUNTS = {
    "account_oauth": {
        ACCOUNT: account_props("account_oauth", "Example Mail", "ann", "ann@example.org"),
        MAIL: mail_props("ann@example.org", True, "imap.example.org", "ann@example.org", True, False),
        OAUTH2: OAUTH2_PROPS,
    },
    "account_password": {
        ACCOUNT: account_props("account_password", "IMAP and SMTP", "bob", ""),
        MAIL: mail_props("bob@example.net", True, "mail.example.net:143", "bob", False, True),
        PASSWORD: {},
    },
    "account_attention": {
        ACCOUNT: account_props("account_attention", "Example Mail", "cid", "cid@example.org", attention=True),
        MAIL: mail_props("cid@example.org", True, "[2001:db8::5]:1143", "cid@example.org", False, False),
        OAUTH2: OAUTH2_PROPS,
    },
    "account_calendar": {
        ACCOUNT: account_props("account_calendar", "Calendar Only", "dee", "dee@example.com"),
        CALENDAR: {"Uri": dbus.String("https://calendar.example.com/")},
        OAUTH2: OAUTH2_PROPS,
    },
    "account_disabled": {
        ACCOUNT: account_props("account_disabled", "Example Mail", "eve", "eve@example.org", mail_disabled=True),
        MAIL: mail_props("eve@example.org", True, "imap.example.org", "eve@example.org", True, False),
        OAUTH2: OAUTH2_PROPS,
    },
    "account_smtp_only": {
        ACCOUNT: account_props("account_smtp_only", "Outgoing", "fay", "fay@example.org"),
        MAIL: mail_props("fay@example.org", False, "", "", False, False),
        PASSWORD: {},
    },
}

PASSWORDS = {"account_password": "bob's imap password"}


class Service:
    def __init__(self, silent):
        self.silent = silent
        self.calls = {}
        self.held = []
        self.tokens = 0

    def called(self, method):
        self.calls[method] = self.calls.get(method, 0) + 1

    # Answers at once, or holds the answer while silent.
    def answer(self, reply, ok, err):
        if self.silent:
            self.held.append((reply, ok, err))
            return
        self.run(reply, ok, err)

    @staticmethod
    def run(reply, ok, err):
        try:
            result = reply()
        except dbus.DBusException as e:
            err(e)
            return
        if isinstance(result, tuple):
            ok(*result)
        else:
            ok(result)


class NotAuthorized(dbus.DBusException):
    _dbus_error_name = NOT_AUTHORIZED


class UnknownMethod(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownMethod"


class Root(dbus.service.Object):
    def __init__(self, bus, service):
        super().__init__(bus, ROOT)
        self.service = service

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}", async_callbacks=("ok", "err"))
    def GetManagedObjects(self, ok, err):
        self.service.called("GetManagedObjects")

        def reply():
            objects = {dbus.ObjectPath(ROOT + "/Manager"): {MANAGER: {}}}
            for ident, interfaces in ACCOUNTS.items():
                objects[dbus.ObjectPath(ROOT + "/Accounts/" + ident)] = {
                    name: dbus.Dictionary(props, signature="sv") for name, props in interfaces.items()}
            return dbus.Dictionary(objects, signature="oa{sa{sv}}")

        self.service.answer(reply, ok, err)

    @dbus.service.method(TEST, in_signature="s", out_signature="u")
    def Calls(self, method):
        return dbus.UInt32(self.service.calls.get(method, 0))

    @dbus.service.method(TEST)
    def Release(self):
        held, self.service.held = self.service.held, []
        self.service.silent = False
        for reply, ok, err in held:
            Service.run(reply, ok, err)


class Account(dbus.service.Object):
    def __init__(self, bus, service, ident):
        super().__init__(bus, ROOT + "/Accounts/" + ident)
        self.service = service
        self.ident = ident
        self.interfaces = ACCOUNTS[ident]

    def needs(self, interface):
        if interface not in self.interfaces:
            raise UnknownMethod("no interface " + interface)

    def signed_in(self):
        if self.interfaces[ACCOUNT]["AttentionNeeded"]:
            raise NotAuthorized("The credentials of the account are no longer valid")

    @dbus.service.method(ACCOUNT, out_signature="i", async_callbacks=("ok", "err"))
    def EnsureCredentials(self, ok, err):
        self.service.called("EnsureCredentials")

        def reply():
            self.signed_in()
            return dbus.Int32(3600)

        self.service.answer(reply, ok, err)

    @dbus.service.method(OAUTH2, out_signature="si", async_callbacks=("ok", "err"))
    def GetAccessToken(self, ok, err):
        self.service.called("GetAccessToken")

        def reply():
            self.needs(OAUTH2)
            self.signed_in()
            self.service.tokens += 1
            return (dbus.String("token-%d" % self.service.tokens), dbus.Int32(3600))

        self.service.answer(reply, ok, err)

    @dbus.service.method(PASSWORD, in_signature="s", out_signature="s", async_callbacks=("ok", "err"))
    def GetPassword(self, ident, ok, err):
        self.service.called("GetPassword")

        def reply():
            self.needs(PASSWORD)
            if ident != "imap-password":
                raise dbus.DBusException("no password " + ident, name="org.gnome.OnlineAccounts.Error.Failed")
            return dbus.String(PASSWORDS[self.ident])

        self.service.answer(reply, ok, err)


# Points every account's IMAP at host_port, without TLS.
def serve_mail_at(host_port):
    for interfaces in ACCOUNTS.values():
        mail = interfaces.get(MAIL)
        if mail and mail["ImapSupported"]:
            mail["ImapHost"] = dbus.String(host_port)
            mail["ImapUseSsl"] = dbus.Boolean(False)
            mail["ImapUseTls"] = dbus.Boolean(False)


def option(name):
    args = sys.argv[1:]
    if name not in args:
        return None
    at = args.index(name)
    if at + 1 >= len(args):
        sys.exit("usage: goa_stand_in.py [--silent] [--mail-server HOST:PORT]")
    return args[at + 1]


def say(line):
    print(line, flush=True)


def main():
    silent = "--silent" in sys.argv[1:]
    mail_server = option("--mail-server")
    if mail_server is not None:
        serve_mail_at(mail_server)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(silent)
    keep = [Root(bus, service)] + [Account(bus, service, ident) for ident in ACCOUNTS]
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    say("ready")
    loop = GLib.MainLoop()
    # The test ends the stand-in by closing its stdin, or with SIGTERM.
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *args: loop.quit())
    loop.run()
    del keep, name


if __name__ == "__main__":
    main()
