#!/usr/bin/env python3
"""The administrative templates (policies/) against the updater's code.

The machine policies come from the code that reads them
(updater/catalog/UpdatePolicy.cpp): every registry value name that reaches
RegQueryValueExW there, with the type its reader insists on and the key
path kPolicyKeyPath. Each must be a policy of Quillora.admx of the same name
that writes that value, under that key, as that type, and the template may
write nothing else. Every file must be well-formed, have the elements the
schema requires, and every language's .adml must define each string and
presentation the .admx references, with the same ids in every language.

    check_policy_templates.py SOURCE-TOP

Exit 0 when all holds; otherwise every fault is printed and the exit is 1.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

NS = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"
TEMPLATE = "Quillora"

# Windows' registry functions that take a value name, and its argument's index.
REGISTRY_READS = {"RegQueryValueExW": 1, "RegQueryValueExA": 1, "RegGetValueW": 2, "RegGetValueA": 2}

# The culture folder of an updater language whose file names no region.
DEFAULT_REGIONS = {"en": "US", "de": "DE", "fr": "FR", "es": "ES", "it": "IT", "ru": "RU", "ja": "JP"}

# What a template element asks Windows to write, by its tag.
ELEMENT_CONTROLS = {"text": "textBox", "decimal": "decimalTextBox", "longDecimal": "longDecimalTextBox",
                    "boolean": "checkBox", "enum": "dropdownList", "multiText": "multiTextBox", "list": "listBox"}


def q(tag):
    return "{%s}%s" % (NS, tag)


# --------------------------------------------------------------------------
# The code

def blank_literals(src):
    """src with comments and the inside of string and character literals
    replaced by spaces (newlines kept), so that brackets can be counted."""
    out = list(src)
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if src.startswith("//", i):
            j = src.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def matching(blanked, start, opening, closing):
    """Index just past the bracket that closes the one at start."""
    depth = 0
    for i in range(start, len(blanked)):
        if blanked[i] == opening:
            depth += 1
        elif blanked[i] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
    raise ValueError("unbalanced %s at offset %d" % (opening, start))


def split_arguments(src, blanked, start, end):
    """The arguments (as source text) of the call whose parentheses span
    [start, end)."""
    args, depth, first = [], 0, start + 1
    for i in range(start + 1, end - 1):
        c = blanked[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(src[first:i].strip())
            first = i + 1
    last = src[first:end - 1].strip()
    if last or args:
        args.append(last)
    return args


class Function:
    def __init__(self, name, params, body, blanked_body):
        self.name, self.params, self.body, self.blanked = name, params, body, blanked_body
        # The registry types the reader insists on ("dwType != REG_SZ").
        self.types = set(re.findall(r"\b\w*[Tt]ype\s*[!=]=\s*(REG_[A-Z_0-9]+)", blanked_body)) | \
            set(re.findall(r"\b(REG_[A-Z_0-9]+)\s*[!=]=\s*\w*[Tt]ype\b", blanked_body))
        # Local names bound to a literal value name: const wchar_t* pszName = L"X";
        self.locals = dict(re.findall(r"\b(\w+)\s*=\s*L\"([^\"\\]*)\"", body))

    def calls(self):
        """(callee, [argument text]) for each call in the body."""
        for m in re.finditer(r"\b(\w+)\s*\(", self.blanked):
            open_at = m.end() - 1
            try:
                end = matching(self.blanked, open_at, "(", ")")
            except ValueError:
                continue
            yield m.group(1), split_arguments(self.body, self.blanked, open_at, end)


FUNCTION_HEAD = re.compile(r"^[ \t]*[A-Za-z_][\w:<>,\s\*&]*?[\s\*&](\w+)\s*\(", re.M)


def functions_of(src):
    blanked = blank_literals(src)
    found = {}
    for m in FUNCTION_HEAD.finditer(blanked):
        name = m.group(1)
        if name in ("if", "while", "for", "switch", "catch", "return", "sizeof"):
            continue
        open_at = m.end() - 1
        try:
            close = matching(blanked, open_at, "(", ")")
        except ValueError:
            continue
        rest = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?\{", blanked[close:])
        if not rest:
            continue
        body_at = close + rest.end() - 1
        body_end = matching(blanked, body_at, "{", "}")
        params = []
        for p in split_arguments(src, blanked, open_at, close):
            words = re.findall(r"\w+", p.split("=")[0])
            params.append(words[-1] if words else "")
        found[name] = Function(name, params, src[body_at:body_end], blanked[body_at:body_end])
    return found


def literal(text):
    m = re.fullmatch(r"L\"([^\"\\]*)\"", text.strip())
    return m.group(1) if m else None


def policies_in_code(path):
    """({value name: set of registry types}, key path, [faults])."""
    with open(path, encoding="utf-8") as f:
        src = f.read()
    faults = []
    key = re.search(r"\bkPolicyKeyPath\s*\[\s*\]\s*=\s*L\"((?:[^\"\\]|\\.)*)\"", src)
    if not key:
        faults.append("%s: no kPolicyKeyPath[] = L\"...\" to take the policy's key from" % path)
    key_path = re.sub(r"\\(.)", r"\1", key.group(1)) if key else ""

    functions = functions_of(src)
    # Which argument of each reader is the value name: the registry's own
    # functions, then every function here that hands one of its parameters on.
    name_index = dict(REGISTRY_READS)
    changed = True
    while changed:
        changed = False
        for fn in functions.values():
            if fn.name in name_index:
                continue
            for callee, args in fn.calls():
                at = name_index.get(callee)
                if at is None or at >= len(args) or args[at] not in fn.params:
                    continue
                name_index[fn.name] = fn.params.index(args[at])
                changed = True
                break

    values = {}
    for fn in functions.values():
        for callee, args in fn.calls():
            at = name_index.get(callee)
            if at is None or at >= len(args):
                continue
            arg = args[at]
            if arg in fn.params:
                continue  # a reader handing on its caller's name
            name = literal(arg)
            if name is None and re.fullmatch(r"\w+", arg):
                name = fn.locals.get(arg)
            if name is None:
                faults.append("%s: %s reads a value whose name (%s) is not a literal this check can read"
                              % (path, fn.name, arg))
                continue
            reader = functions.get(callee)
            types = (reader.types if reader and reader.types else set()) or fn.types
            if not types:
                faults.append("%s: %s reads the value %s without checking its type (dwType != REG_...)"
                              % (path, fn.name, name))
                continue
            values.setdefault(name, set()).update(types)
    if not values:
        faults.append("%s: no policy value found: the check no longer understands how the code reads them" % path)
    return values, key_path, faults


def updater_languages(lang_dir):
    """The culture folder names of the updater's string tables."""
    cultures = []
    for name in sorted(os.listdir(lang_dir)):
        m = re.fullmatch(r"Strings\.([A-Za-z]{2,3})(?:-([A-Za-z]{2,4}))?\.rc\.in", name)
        if not m:
            continue
        language, region = m.group(1).lower(), m.group(2)
        region = region or DEFAULT_REGIONS.get(language)
        cultures.append("%s-%s" % (language, region) if region else language)
    return cultures


# --------------------------------------------------------------------------
# The templates

def parse(path, faults):
    try:
        return ET.parse(path).getroot()
    except (ET.ParseError, OSError) as e:
        faults.append("%s: not well-formed XML: %s" % (path, e))
        return None


def require(element, tag, path, faults, where):
    child = element.find(q(tag))
    if child is None:
        faults.append("%s: %s has no <%s>, which the schema requires" % (path, where, tag))
    return child


def require_attributes(element, names, path, faults, where):
    for name in names:
        if not element.get(name):
            faults.append("%s: %s has no %s attribute, which the schema requires" % (path, where, name))


def value_type(element):
    """The registry type a <decimal>/<string>/... value element writes."""
    if element is None:
        return "REG_DWORD"  # the schema's default: 1 and 0
    for child in element:
        tag = child.tag.replace("{%s}" % NS, "")
        return {"decimal": "REG_DWORD", "longDecimal": "REG_QWORD", "string": "REG_SZ", "delete": None}.get(tag, "?" + tag)
    return "?empty"


class Template:
    def __init__(self):
        self.strings, self.presentations = set(), set()
        self.elements = {}   # presentation id -> {element id: tag}
        self.writes = []     # (policy name, class, key, value name, type)
        self.policies = set()


def read_admx(path, faults):
    root = parse(path, faults)
    if root is None:
        return None
    t = Template()
    if root.tag != q("policyDefinitions"):
        faults.append("%s: the root is %s, not policyDefinitions in the namespace %s" % (path, root.tag, NS))
        return t
    require_attributes(root, ["revision", "schemaVersion"], path, faults, "policyDefinitions")
    namespaces = require(root, "policyNamespaces", path, faults, "policyDefinitions")
    prefixes = set()
    if namespaces is not None:
        target = require(namespaces, "target", path, faults, "policyNamespaces")
        if target is not None:
            require_attributes(target, ["prefix", "namespace"], path, faults, "the target namespace")
        prefixes = {u.get("prefix") for u in namespaces.findall(q("using"))}
    resources = require(root, "resources", path, faults, "policyDefinitions")
    if resources is not None:
        require_attributes(resources, ["minRequiredRevision"], path, faults, "resources")

    # Every $(string.X) and $(presentation.X) the file refers to.
    for element in root.iter():
        for value in element.attrib.values():
            t.strings.update(re.findall(r"\$\(string\.(\w+)\)", value))
            t.presentations.update(re.findall(r"\$\(presentation\.(\w+)\)", value))

    def local(ref, kind, known, where):
        if ":" in ref:
            prefix = ref.split(":", 1)[0]
            if prefix not in prefixes:
                faults.append("%s: %s refers to %s %s of an undeclared namespace prefix" % (path, where, kind, ref))
            return
        if ref not in known:
            faults.append("%s: %s refers to the %s %s, which is not defined" % (path, where, kind, ref))

    supported = {d.get("name") for d in root.iterfind("%s/%s/%s" % (q("supportedOn"), q("definitions"), q("definition")))}
    categories = {c.get("name") for c in root.iterfind("%s/%s" % (q("categories"), q("category")))}
    for c in root.iterfind("%s/%s" % (q("categories"), q("category"))):
        require_attributes(c, ["name", "displayName"], path, faults, "a category")
        for parent in c.findall(q("parentCategory")):
            local(parent.get("ref", ""), "category", categories, "the category %s" % c.get("name"))

    policies = require(root, "policies", path, faults, "policyDefinitions")
    for p in ([] if policies is None else policies.findall(q("policy"))):
        name = p.get("name", "")
        where = "the policy %s" % (name or "without a name")
        require_attributes(p, ["name", "class", "displayName", "explainText", "key"], path, faults, where)
        if name in t.policies:
            faults.append("%s: %s is defined twice" % (path, where))
        t.policies.add(name)
        if p.get("class") not in ("Machine", "User", "Both"):
            faults.append("%s: %s has class %r, not Machine, User or Both" % (path, where, p.get("class")))
        parent = require(p, "parentCategory", path, faults, where)
        if parent is not None:
            local(parent.get("ref", ""), "category", categories, where)
        support = p.find(q("supportedOn"))
        if support is not None:
            local(support.get("ref", ""), "supportedOn definition", supported, where)
        key = p.get("key", "")
        if p.get("valueName"):
            for state in ("enabledValue", "disabledValue"):
                kind = value_type(p.find(q(state)))
                if kind:
                    t.writes.append((name, p.get("class"), key, p.get("valueName"), kind))
        elements = p.find(q("elements"))
        ids = {}
        for e in ([] if elements is None else list(elements)):
            tag = e.tag.replace("{%s}" % NS, "")
            require_attributes(e, ["id"] + ([] if tag == "list" else ["valueName"]), path, faults,
                               "the %s element of %s" % (tag, where))
            if e.get("id") in ids:
                faults.append("%s: %s has two elements with the id %s" % (path, where, e.get("id")))
            ids[e.get("id")] = tag
            if tag == "text":
                kind = "REG_EXPAND_SZ" if e.get("expandable") == "true" else "REG_SZ"
            elif tag == "decimal":
                kind = "REG_SZ" if e.get("storeAsText") == "true" else "REG_DWORD"
            elif tag == "longDecimal":
                kind = "REG_SZ" if e.get("storeAsText") == "true" else "REG_QWORD"
            elif tag == "boolean":
                kind = value_type(e.find(q("trueValue")))
            elif tag == "multiText":
                kind = "REG_MULTI_SZ"
            elif tag == "enum":
                kinds = {value_type(i.find(q("value"))) for i in e.findall(q("item"))}
                kind = kinds.pop() if len(kinds) == 1 else "?mixed"
            else:
                continue
            t.writes.append((name, p.get("class"), e.get("key") or key, e.get("valueName"), kind))
        if ids:
            m = re.fullmatch(r"\$\(presentation\.(\w+)\)", p.get("presentation", ""))
            if not m:
                faults.append("%s: %s has elements but no presentation=\"$(presentation.ID)\"" % (path, where))
            else:
                t.elements[m.group(1)] = ids
    return t


def read_adml(path, faults):
    """({string id: text}, {presentation id: [(control tag, refId)]}), or None."""
    root = parse(path, faults)
    if root is None:
        return None
    if root.tag != q("policyDefinitionResources"):
        faults.append("%s: the root is %s, not policyDefinitionResources in the namespace %s" % (path, root.tag, NS))
        return None
    require_attributes(root, ["revision", "schemaVersion"], path, faults, "policyDefinitionResources")
    require(root, "displayName", path, faults, "policyDefinitionResources")
    require(root, "description", path, faults, "policyDefinitionResources")
    resources = require(root, "resources", path, faults, "policyDefinitionResources")
    strings, presentations = {}, {}
    if resources is None:
        return strings, presentations
    for s in resources.iterfind("%s/%s" % (q("stringTable"), q("string"))):
        sid = s.get("id")
        if not sid:
            faults.append("%s: a string has no id" % path)
            continue
        if sid in strings:
            faults.append("%s: the string %s is defined twice" % (path, sid))
        strings[sid] = (s.text or "").strip()
        if not strings[sid]:
            faults.append("%s: the string %s is empty" % (path, sid))
    for p in resources.iterfind("%s/%s" % (q("presentationTable"), q("presentation"))):
        pid = p.get("id")
        if pid in presentations:
            faults.append("%s: the presentation %s is defined twice" % (path, pid))
        presentations[pid] = [(c.tag.replace("{%s}" % NS, ""), c.get("refId")) for c in p if c.get("refId")]
    return strings, presentations


# --------------------------------------------------------------------------

def check(top, source=None, policies_dir=None, lang_dir=None):
    source = source or os.path.join(top, "updater", "catalog", "UpdatePolicy.cpp")
    policies_dir = policies_dir or os.path.join(top, "policies")
    lang_dir = lang_dir or os.path.join(top, "updater", "res", "lang")
    faults = []
    values, key_path, code_faults = policies_in_code(source)
    faults += code_faults

    admx_path = os.path.join(policies_dir, TEMPLATE + ".admx")
    t = read_admx(admx_path, faults)
    if t is None:
        return faults, values

    # The code's values against what the template writes.
    for name, types in sorted(values.items()):
        writes = [w for w in t.writes if w[3] == name]
        if name not in t.policies or not writes:
            faults.append("%s: the updater reads the policy %s (%s under HKLM\\%s), which the template does not define"
                          % (admx_path, name, " or ".join(sorted(types)), key_path))
            continue
        for policy, klass, key, _, kind in writes:
            if klass != "Machine":
                faults.append("%s: the policy %s is class %s; the updater reads it from HKEY_LOCAL_MACHINE only"
                              % (admx_path, policy, klass))
            if key.lower() != key_path.lower():
                faults.append("%s: the policy %s writes %s under %s; the updater reads it under %s"
                              % (admx_path, policy, name, key, key_path))
            if kind not in types:
                faults.append("%s: the policy %s writes %s as %s; the updater takes only %s"
                              % (admx_path, policy, name, kind, " or ".join(sorted(types))))
    for policy, _, key, name, _ in t.writes:
        if name not in values:
            faults.append("%s: the policy %s writes %s, which the updater does not read" % (admx_path, policy, name))
    for policy in t.policies - set(values):
        faults.append("%s: the policy %s is not named after a value the updater reads" % (admx_path, policy))

    # Every language the updater speaks, each with the same ids.
    cultures = updater_languages(lang_dir)
    if "en-US" not in cultures:
        faults.append("%s: no English string table, the templates' reference language" % lang_dir)
    tables = {}
    for culture in cultures:
        path = os.path.join(policies_dir, culture, TEMPLATE + ".adml")
        if not os.path.isfile(path):
            faults.append("%s: missing: the updater speaks %s" % (path, culture))
            continue
        table = read_adml(path, faults)
        if table is not None:
            tables[culture] = (path, table)
    extra = sorted(set(d for d in os.listdir(policies_dir) if os.path.isdir(os.path.join(policies_dir, d))) - set(cultures))
    for d in extra:
        faults.append("%s: a language folder for a language the updater does not speak" % os.path.join(policies_dir, d))

    for culture, (path, (strings, presentations)) in sorted(tables.items()):
        for sid in sorted(t.strings - set(strings)):
            faults.append("%s: the string %s that %s.admx refers to is not defined" % (path, sid, TEMPLATE))
        for pid in sorted(t.presentations - set(presentations)):
            faults.append("%s: the presentation %s that %s.admx refers to is not defined" % (path, pid, TEMPLATE))
        for pid, ids in sorted(t.elements.items()):
            controls = dict((ref, tag) for tag, ref in presentations.get(pid, []))
            for eid, tag in sorted(ids.items()):
                if pid in presentations and controls.get(eid) != ELEMENT_CONTROLS.get(tag):
                    faults.append("%s: the presentation %s has no %s for the element %s"
                                  % (path, pid, ELEMENT_CONTROLS.get(tag), eid))
            for ref in sorted(set(controls) - set(ids)):
                faults.append("%s: the presentation %s has a control for %s, which is no element of its policy"
                              % (path, pid, ref))
    if "en-US" in tables:
        reference_path, (reference_strings, reference_presentations) = tables["en-US"]
        for culture, (path, (strings, presentations)) in sorted(tables.items()):
            if culture == "en-US":
                continue
            if set(strings) != set(reference_strings):
                faults.append("%s: string ids differ from en-US: missing %s, extra %s" % (
                    path, sorted(set(reference_strings) - set(strings)), sorted(set(strings) - set(reference_strings))))
            if set(presentations) != set(reference_presentations):
                faults.append("%s: presentation ids differ from en-US: missing %s, extra %s" % (
                    path, sorted(set(reference_presentations) - set(presentations)),
                    sorted(set(presentations) - set(reference_presentations))))
            # An explanation left in English is a translation not done.
            for sid in sorted(s for s in t.strings if s.endswith("_Explain")):
                if sid in strings and strings[sid] == reference_strings.get(sid):
                    faults.append("%s: the string %s is the English text, not translated" % (path, sid))
    return faults, values


def main(argv):
    if len(argv) != 2:
        print("usage: check_policy_templates.py SOURCE-TOP", file=sys.stderr)
        return 2
    faults, values = check(argv[1])
    for name, types in sorted(values.items()):
        print("the updater reads %s (%s)" % (name, " or ".join(sorted(types))))
    for fault in faults:
        print("FAULT: " + fault)
    if faults:
        return 1
    print("Quillora.admx and its languages define each of them, with the same key and type")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
