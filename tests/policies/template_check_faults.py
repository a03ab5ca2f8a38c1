#!/usr/bin/env python3
"""The template check finds each kind of gap: a copy of the code and the
templates, with one fault put in, must fail with a fault that names it; the
copy without a fault passes.

    template_check_faults.py SOURCE-TOP
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_policy_templates  # noqa: E402

SOURCE = os.path.join("updater", "catalog", "UpdatePolicy.cpp")
ADMX = os.path.join("policies", "Quillora.admx")


def adml(culture):
    return os.path.join("policies", culture, "Quillora.adml")


RETURN = "    return policy;\n}\n\nconst UpdatePolicy& GetUpdatePolicy()"

# A switch read by a reader of its own, as DisableUpdates is.
SWITCH_READER = '''
void ReadDisableRollout(HKEY hKey, UpdatePolicy& policy)
{
    const wchar_t* pszName = L"DisableRollout";
    DWORD dwType = 0, dwBytes = 0;
    if (!QueryValue(hKey, pszName, dwType, dwBytes) || dwType != REG_DWORD) return;
}
'''

# (what is wrong, file, text to replace, replacement, text the fault must hold)
CASES = [
    ("the code reads a text policy the template lacks", SOURCE, RETURN,
     '    ReadText(key, L"MirrorURL", policy, policy.strMirrorURL);\n' + RETURN, "MirrorURL"),
    ("the code reads a switch of its own reader the template lacks", SOURCE,
     "\nUpdatePolicy ReadUpdatePolicy(", SWITCH_READER + "\nUpdatePolicy ReadUpdatePolicy(", "DisableRollout"),
    ("the code reads a value straight from the registry", SOURCE, RETURN,
     '    DWORD dwType = 0;\n    RegQueryValueExW(key, L"ReportLevel", nullptr, &dwType, nullptr, nullptr);\n'
     '    if (dwType != REG_DWORD) return policy;\n' + RETURN, "ReportLevel"),
    ("the code reads a policy without checking its type", SOURCE, RETURN,
     '    QueryValue(key, L"Untyped", dwType, dwBytes);\n' + RETURN, "Untyped"),
    ("the code no longer reads a policy the template writes", SOURCE,
     'ReadText(hKey, L"ListKey", policy, policy.strListKey)', "false", "ListKey, which the updater does not read"),
    ("the code's key moved", SOURCE, r'L"Software\\Policies\\Quillora\\Updater"',
     r'L"Software\\Policies\\Quillora\\Updates"', "reads it under"),
    ("the template lacks a policy", ADMX,
     '<policy name="TargetVersionPrefix"', '<policy name="Other"', "TargetVersionPrefix"),
    ("a text is written expandable", ADMX, 'valueName="ListKey" required="true"',
     'valueName="ListKey" expandable="true" required="true"', "REG_EXPAND_SZ"),
    ("a switch is written as text", ADMX, '<decimal value="1" />', '<string>1</string>', "writes DisableUpdates as REG_SZ"),
    ("a policy under another key", ADMX, 'key="Software\\Policies\\Quillora\\Updater" valueName="DisableUpdates"',
     'key="Software\\Policies\\Quillora" valueName="DisableUpdates"', "writes DisableUpdates under Software\\Policies\\Quillora;"),
    ("a policy for the user", ADMX, '<policy name="UpdateURL" class="Machine"', '<policy name="UpdateURL" class="User"',
     "class User"),
    ("the template is cut short", ADMX, "</policies>", "", "not well-formed"),
    ("the template lacks its namespaces", ADMX, '<target prefix="quillora" namespace="Quillora.Policies.Updater" />',
     "", "no <target>"),
    ("a category that is not defined", ADMX, '<parentCategory ref="Quillora" />', '<parentCategory ref="Nowhere" />',
     "Nowhere"),
    ("a language lacks a string", adml("ja-JP"), '<string id="ListKey_Explain">', '<string id="ListKeyExplain">',
     os.path.join("ja-JP", "Quillora.adml") + ": the string ListKey_Explain"),
    ("a language lacks a presentation", adml("ru-RU"), '<presentation id="UpdateURL">', '<presentation id="Url">',
     os.path.join("ru-RU", "Quillora.adml") + ": the presentation UpdateURL"),
    ("a presentation's control for another element", adml("de-DE"), '<textBox refId="ListKey">',
     '<textBox refId="Key">', "no textBox for the element ListKey"),
    ("a language is left in English", adml("fr-FR"), None, adml("en-US"), "not translated"),
    ("a language is missing", adml("zh-CN"), None, None, os.path.join("zh-CN", "Quillora.adml") + ": missing"),
]


def make_copy(top, into):
    for part in (SOURCE, os.path.join("updater", "res", "lang")):
        target = os.path.join(into, part)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        (shutil.copytree if os.path.isdir(os.path.join(top, part)) else shutil.copy)(os.path.join(top, part), target)
    shutil.copytree(os.path.join(top, "policies"), os.path.join(into, "policies"))


def put_fault(into, path, old, new):
    target = os.path.join(into, path)
    if old is None:
        os.remove(target)
        if new is not None:
            shutil.copy(os.path.join(into, new), target)
        return True
    with open(target, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        return False
    with open(target, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))
    return True


def main(argv):
    if len(argv) != 2:
        print("usage: template_check_faults.py SOURCE-TOP", file=sys.stderr)
        return 2
    top = argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        clean = os.path.join(work, "clean")
        make_copy(top, clean)
        faults, _ = check_policy_templates.check(clean)
        if faults:
            print("FAILED: the copy without a fault does not pass:\n  " + "\n  ".join(faults))
            failures += 1
        for n, (what, path, old, new, expected) in enumerate(CASES):
            copy = os.path.join(work, "case%d" % n)
            make_copy(top, copy)
            if not put_fault(copy, path, old, new):
                print("FAILED: %s: %s no longer holds %r to change" % (what, path, old))
                failures += 1
                continue
            faults, _ = check_policy_templates.check(copy)
            if not any(expected in fault for fault in faults):
                print("FAILED: %s: no fault says %r; the check said:\n  %s"
                      % (what, expected, "\n  ".join(faults) or "nothing"))
                failures += 1
                continue
            print("found: %s: %s" % (what, next(f for f in faults if expected in f).replace(copy + os.sep, "")))
    if failures:
        return 1
    print("the check finds every fault put in")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
