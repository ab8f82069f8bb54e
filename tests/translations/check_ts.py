#!/usr/bin/python3
"""Checks one Qt Linguist source: every entry translated, none vanished or
obsolete, each plural entry with the forms of its language, and the place
markers and line breaks of each source text kept in its translation.
Prints a line per entry at fault and exits 1 when there is any."""

import re
import sys
import xml.etree.ElementTree as ET

# Plural forms by language, as Qt counts them (QLocale's plural rules).
FORMS = {"de": 2, "fr": 2, "en": 2}


def text_of(element):
    # lupdate writes a carriage return as <byte value="xd"/>.
    out = element.text or ""
    for child in element:
        if child.tag == "byte":
            value = child.get("value")
            out += chr(int(value[1:], 16) if value.startswith("x") else int(value))
        out += child.tail or ""
    return out


def markers(text):
    return sorted(re.findall(r"%(?:L?n|\d+)", text)), text.count("\n")


def main(path):
    root = ET.parse(path).getroot()
    language = root.get("language", "").split("_")[0]
    if language not in FORMS:
        print(f"{path}: unknown language '{language}'")
        return 1
    faults = []
    count = 0
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            count += 1
            source = text_of(message.find("source"))
            where = f"{path}: {name}: {source!r}"
            translation = message.find("translation")
            kind = translation.get("type")
            if kind:
                faults.append(f"{where}: {kind}")
                continue
            if message.get("numerus") == "yes":
                forms = [text_of(f) for f in translation.findall("numerusform")]
                if len(forms) != FORMS[language]:
                    faults.append(f"{where}: {len(forms)} plural forms, {language} has {FORMS[language]}")
            else:
                forms = [text_of(translation)]
            for form in forms:
                if not form.strip():
                    faults.append(f"{where}: empty translation")
                elif markers(form) != markers(source):
                    faults.append(f"{where}: {form!r} does not keep the markers and line breaks")
    for fault in faults:
        print(fault)
    if not faults:
        print(f"{path}: {count} texts, all translated")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
