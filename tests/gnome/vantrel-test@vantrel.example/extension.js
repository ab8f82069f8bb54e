// The test's window into the Shell: org.gnome.Shell.Eval answers only in
// unsafe mode, which GNOME Shell 43 has no command-line switch for. The
// Shell greets the switch with a system notification offering "Undo"; it
// would stand in the message tray beside the program's and on every
// screenshot, so the sources the switch added are taken away again.
/* exported init */
const Main = imports.ui.main;

class Extension {
    enable() {
        const before = new Set(Main.messageTray.getSources());
        global.context.unsafe_mode = true;
        for (const source of Main.messageTray.getSources()) {
            if (!before.has(source))
                source.destroy();
        }
    }

    disable() {
        global.context.unsafe_mode = false;
    }
}

function init() {
    return new Extension();
}
