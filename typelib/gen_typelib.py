#!/usr/bin/python3
"""Generates the C++ side of the type library from its interface definition.

    gen_typelib.py IDL OUTDIR [--rgs NAME=FILE ...]

writes into OUTDIR:
  <lib>.h             GUIDs, enumerations, interfaces in vtable order, DISPID constants of the
                      event interfaces, "NotImpl" bases and the dispatch tables' declarations
  <lib>_dispatch.cpp  the dispatch tables (members, DISPIDs, kinds, parameters, help strings,
                      thunks into the vtable) in the platform's DispInterface form
  <lib>_scripts.cpp   the registry scripts, each checked against its coclass's CLSID

A file is rewritten only when its text changes, so an unchanged definition rebuilds nothing.
"""

import os
import re
import sys

# ---------------------------------------------------------------------------------------------
# Reading the definition


class IdlError(Exception):
    pass


TOKEN = re.compile(r'\s*(?:(//[^\n]*)|("(?:[^"\\]|\\.)*")|([\[\](){};,:*=])|([A-Za-z0-9_.\-]+))',
                   re.S)


def tokenize(text):
    tokens, pos = [], 0
    while True:
        m = TOKEN.match(text, pos)
        if not m:
            if text[pos:].strip():
                line = text.count('\n', 0, pos) + 1
                raise IdlError('line %d: cannot read %r' % (line, text[pos:pos + 20]))
            return tokens
        pos = m.end()
        if m.group(1):
            continue
        line = text.count('\n', 0, m.start()) + 1
        tokens.append((m.group(2) or m.group(3) or m.group(4), line))


class Reader:
    def __init__(self, tokens):
        self.tokens, self.i = tokens, 0

    def peek(self, ahead=0):
        j = self.i + ahead
        return self.tokens[j][0] if j < len(self.tokens) else None

    def next(self):
        if self.i >= len(self.tokens):
            raise IdlError('unexpected end of file')
        tok = self.tokens[self.i]
        self.i += 1
        return tok[0]

    def expect(self, value):
        tok = self.next()
        if tok != value:
            raise IdlError('line %d: expected %r, found %r' % (self.tokens[self.i - 1][1], value, tok))

    def line(self):
        return self.tokens[min(self.i, len(self.tokens) - 1)][1]

    def attributes(self):
        """[name, name(value), ...] -> dict; an empty dict when no bracket follows."""
        attrs = {}
        if self.peek() != '[':
            return attrs
        self.next()
        while True:
            name = self.next()
            value = True
            if self.peek() == '(':
                self.next()
                parts = []
                while self.peek() != ')':
                    parts.append(self.next())
                self.next()
                value = ' '.join(parts)
            attrs[name] = value
            sep = self.next()
            if sep == ']':
                return attrs
            if sep != ',':
                raise IdlError('line %d: bad attribute list' % self.line())


def unquote(text):
    if not (text.startswith('"') and text.endswith('"')):
        raise IdlError('expected a quoted text, found %r' % text)
    return bytes(text[1:-1], 'utf-8').decode('unicode_escape')


def number(text):
    return int(text, 0)


class Param:
    def __init__(self, attrs, type_name, pointers, name, array_of=None):
        self.attrs, self.type, self.pointers, self.name = attrs, type_name, pointers, name
        self.array_of = array_of  # element type of SAFEARRAY(x)


class Member:
    def __init__(self, attrs, returns, name, params):
        self.attrs, self.returns, self.name, self.params = attrs, returns, name, params
        self.dispid = number(attrs['id'])
        self.help = unquote(attrs['helpstring']) if 'helpstring' in attrs else ''
        if 'propget' in attrs:
            self.kind, self.prefix = 'INVOKE_PROPERTYGET', 'get_'
        elif 'propput' in attrs:
            self.kind, self.prefix = 'INVOKE_PROPERTYPUT', 'put_'
        elif 'propputref' in attrs:
            self.kind, self.prefix = 'INVOKE_PROPERTYPUTREF', 'putref_'
        else:
            self.kind, self.prefix = 'INVOKE_FUNC', ''

    @property
    def cpp_name(self):
        return self.prefix + self.name


class Interface:
    def __init__(self, attrs, name, base, members, dispinterface=False):
        self.attrs, self.name, self.base, self.members = attrs, name, base, members
        self.uuid = attrs['uuid']
        self.help = unquote(attrs['helpstring']) if 'helpstring' in attrs else ''
        self.dispinterface = dispinterface


class Enum:
    def __init__(self, attrs, name, values):
        self.attrs, self.name, self.values = attrs, name, values


class Coclass:
    def __init__(self, attrs, name, interfaces):
        self.attrs, self.name, self.interfaces = attrs, name, interfaces
        self.uuid = attrs['uuid']
        self.help = unquote(attrs['helpstring']) if 'helpstring' in attrs else ''


class Library:
    def __init__(self):
        self.attrs, self.name = {}, None
        self.enums, self.interfaces, self.coclasses = [], [], []


def read_param(r):
    attrs = r.attributes()
    type_name = r.next()
    if type_name == 'unsigned':
        type_name += ' ' + r.next()
    array_of = None
    if type_name == 'SAFEARRAY':
        r.expect('(')
        parts = []
        while r.peek() != ')':
            parts.append(r.next())
        r.next()
        array_of = ' '.join(parts)
    pointers = 0
    while r.peek() == '*':
        r.next()
        pointers += 1
    name = r.next()
    return Param(attrs, type_name, pointers, name, array_of)


def read_members(r, dispinterface):
    members = []
    r.expect('{')
    while r.peek() != '}':
        if r.peek() in ('properties', 'methods'):
            r.next()
            r.expect(':')
            continue
        attrs = r.attributes()
        returns = r.next()
        name = r.next()
        r.expect('(')
        params = []
        while r.peek() != ')':
            params.append(read_param(r))
            if r.peek() == ',':
                r.next()
        r.next()
        r.expect(';')
        if 'id' not in attrs:
            raise IdlError('%s has no id' % name)
        expected = 'void' if dispinterface else 'HRESULT'
        if returns != expected:
            raise IdlError('%s must return %s' % (name, expected))
        members.append(Member(attrs, returns, name, params))
    r.next()
    r.expect(';')
    return members


def read_enum(r, attrs):
    r.expect('enum')
    name = r.next()
    r.expect('{')
    values = []
    while r.peek() != '}':
        vattrs = r.attributes()
        vname = r.next()
        r.expect('=')
        value = number(r.next())
        values.append((vname, value, unquote(vattrs['helpstring']) if 'helpstring' in vattrs else ''))
        if r.peek() == ',':
            r.next()
    r.next()
    if r.next() != name:
        raise IdlError('typedef name of enum %s differs' % name)
    r.expect(';')
    return Enum(attrs, name, values)


def read_library(text):
    r = Reader(tokenize(text))
    lib = Library()
    lib.attrs = r.attributes()
    r.expect('library')
    lib.name = r.next()
    r.expect('{')
    while r.peek() != '}':
        if r.peek() == 'importlib':
            while r.next() != ';':
                pass
            continue
        if r.peek() == 'typedef':
            r.next()
            lib.enums.append(read_enum(r, r.attributes()))
            continue
        if r.peek() == 'interface' and r.peek(2) == ';':
            r.next(), r.next(), r.next()  # forward declaration
            continue
        attrs = r.attributes()
        word = r.next()
        if word == 'interface':
            name = r.next()
            r.expect(':')
            base = r.next()
            lib.interfaces.append(Interface(attrs, name, base, read_members(r, False)))
        elif word == 'dispinterface':
            name = r.next()
            lib.interfaces.append(Interface(attrs, name, 'IDispatch', read_members(r, True), True))
        elif word == 'coclass':
            name = r.next()
            r.expect('{')
            itfs = []
            while r.peek() != '}':
                iattrs = r.attributes()
                r.next()  # interface / dispinterface
                itfs.append((iattrs, r.next()))
                r.expect(';')
            r.next()
            r.expect(';')
            lib.coclasses.append(Coclass(attrs, name, itfs))
        else:
            raise IdlError('line %d: unexpected %r' % (r.line(), word))
    r.next()
    r.expect(';')
    return lib


# ---------------------------------------------------------------------------------------------
# Types: how each declared type looks in C++ and in a dispatch slot

SCALARS = {
    # idl type: (C++ type, VARTYPE, union member by value, union member by reference)
    'BSTR': ('BSTR', 'VT_BSTR', 'bstrVal', 'pbstrVal'),
    'long': ('LONG', 'VT_I4', 'lVal', 'plVal'),
    'short': ('SHORT', 'VT_I2', 'iVal', 'piVal'),
    'int': ('INT', 'VT_INT', 'intVal', 'pintVal'),
    'VARIANT_BOOL': ('VARIANT_BOOL', 'VT_BOOL', 'boolVal', 'pboolVal'),
    'DATE': ('DATE', 'VT_DATE', 'date', 'pdate'),
    'VARIANT': ('VARIANT', 'VT_VARIANT', None, 'pvarVal'),
}


class TypeInfo:
    def __init__(self, lib):
        self.enums = {e.name for e in lib.enums}
        self.interfaces = {i.name for i in lib.interfaces}

    def cpp(self, p):
        if p.array_of is not None:
            return 'SAFEARRAY*' + '*' * p.pointers
        if p.type in SCALARS:
            base = SCALARS[p.type][0]
        elif p.type in self.enums or p.type in self.interfaces or p.type in ('IUnknown', 'IDispatch'):
            base = p.type
        else:
            raise IdlError('unknown type %s' % p.type)
        return base + '*' * p.pointers

    def is_interface(self, name):
        return name in self.interfaces or name in ('IUnknown', 'IDispatch')

    def vartype(self, p):
        """VARTYPE of the parameter as declared (VT_BYREF for pointers to values)."""
        if p.array_of is not None:
            if p.array_of not in ('unsigned char', 'BYTE'):
                raise IdlError('only byte arrays are supported')
            base, refs = 'VT_ARRAY | VT_UI1', p.pointers
        elif self.is_interface(p.type):
            base = 'VT_UNKNOWN' if p.type == 'IUnknown' else 'VT_DISPATCH'
            refs = p.pointers - 1
        elif p.type in self.enums:
            base, refs = 'VT_I4', p.pointers
        else:
            base, refs = SCALARS[p.type][1], p.pointers
        if refs < 0 or refs > 1:
            raise IdlError('parameter %s: unsupported indirection' % p.name)
        return ('VT_BYREF | ' + base) if refs else base

    def flags(self, p):
        names = []
        for attr, flag in (('in', 'PARAMFLAG_FIN'), ('out', 'PARAMFLAG_FOUT'),
                           ('retval', 'PARAMFLAG_FRETVAL'), ('optional', 'PARAMFLAG_FOPT'),
                           ('defaultvalue', 'PARAMFLAG_FHASDEFAULT')):
            if attr in p.attrs:
                names.append(flag)
        return ' | '.join(names) or 'PARAMFLAG_NONE'

    def default(self, p):
        if 'defaultvalue' not in p.attrs:
            return None
        value = p.attrs['defaultvalue']
        if p.type == 'VARIANT_BOOL':
            return '{VT_BOOL, %d}' % (-1 if number(value) else 0)
        if p.type in ('long', 'short', 'int') or p.type in self.enums:
            return '{VT_I4, %d}' % number(value)
        raise IdlError('unsupported default for %s' % p.name)

    def slot_expr(self, p, i):
        """Expression handing slot i to the vtable member, plus set-up and write-back code."""
        slot = 'a[%d]' % i
        if p.array_of is not None:
            return (slot + '.pparray' if p.pointers == 1 else slot + '.parray'), '', ''
        if self.is_interface(p.type):
            if p.pointers == 1:
                member = 'punkVal' if p.type == 'IUnknown' else 'pdispVal'
                if p.type in ('IUnknown', 'IDispatch'):
                    return slot + '.' + member, '', ''
                return 'static_cast<%s*>(%s.%s)' % (p.type, slot, member), '', ''
            member = 'ppunkVal' if p.type == 'IUnknown' else 'ppdispVal'
            if p.type in ('IUnknown', 'IDispatch'):
                return slot + '.' + member, '', ''
            local = 'v%d' % i
            return ('&' + local, '%s* %s = *%s.%s ? static_cast<%s*>(*%s.%s) : nullptr; ' %
                    (p.type, local, slot, member, p.type, slot, member),
                    '*%s.%s = %s; ' % (slot, member, local))
        if p.type in self.enums:
            if p.pointers == 0:
                return 'static_cast<%s>(%s.lVal)' % (p.type, slot), '', ''
            local = 'v%d' % i
            return ('&' + local, '%s %s = static_cast<%s>(*%s.plVal); ' % (p.type, local, p.type, slot),
                    '*%s.plVal = %s; ' % (slot, local))
        _, _, by_value, by_ref = SCALARS[p.type]
        if p.pointers == 1:
            return slot + '.' + by_ref, '', ''
        if p.type == 'VARIANT':
            return slot, '', ''
        return slot + '.' + by_value, '', ''


# ---------------------------------------------------------------------------------------------
# Writing C++


def guid_init(text):
    m = re.fullmatch(r'([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})',
                     text)
    if not m:
        raise IdlError('bad uuid %s' % text)
    d4 = m.group(4) + m.group(5)
    bytes_ = ', '.join('0x' + d4[i:i + 2].upper() for i in range(0, 16, 2))
    return '{0x%s, 0x%s, 0x%s, {%s}}' % (m.group(1).upper(), m.group(2).upper(), m.group(3).upper(),
                                         bytes_)


def u16(text):
    return 'u"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def iid_name(itf):
    return ('DIID_' if itf.dispinterface else 'IID_') + itf.name


def table_name(itf):
    return 'k%sDispatch' % itf.name


def check(lib):
    for itf in lib.interfaces:
        seen = {}
        for m in itf.members:
            key = (m.dispid, m.kind)
            if key in seen:
                raise IdlError('%s: id %d used twice for one kind' % (itf.name, m.dispid))
            seen[key] = m
            names = {}
            other = [o for o in itf.members if o.dispid == m.dispid and o.name != m.name]
            if other:
                raise IdlError('%s: %s and %s share id %d' % (itf.name, m.name, other[0].name, m.dispid))
            del names
        cpp = [m.cpp_name for m in itf.members]
        if len(cpp) != len(set(cpp)):
            raise IdlError('%s: a member is declared twice' % itf.name)


def header(lib, types, stem):
    out = []
    w = out.append
    w('// Generated from typelib/%s.idl by typelib/gen_typelib.py. Do not edit.' % stem)
    w('#pragma once')
    w('')
    w('#include <utility>')
    w('')
    w('#include "platform/windows.h"')
    w('')
    w('inline constexpr GUID LIBID_%s%s;' % (lib.name, guid_init(lib.attrs['uuid'])))
    ver = lib.attrs.get('version', '1.0').split('.')
    w('inline constexpr WORD %s_VersionMajor = %s;' % (lib.name, ver[0]))
    w('inline constexpr WORD %s_VersionMinor = %s;' % (lib.name, ver[1] if len(ver) > 1 else '0'))
    for co in lib.coclasses:
        w('inline constexpr CLSID CLSID_%s%s;' % (co.name, guid_init(co.uuid)))
    for itf in lib.interfaces:
        w('inline constexpr IID %s%s;' % (iid_name(itf), guid_init(itf.uuid)))
    w('')
    for e in lib.enums:
        w('enum %s : LONG {' % e.name)
        for name, value, _ in e.values:
            w('    %s = %d,' % (name, value))
        w('};')
    w('')
    for itf in lib.interfaces:
        w('struct %s;' % itf.name)
    w('')
    for itf in lib.interfaces:
        if itf.dispinterface:
            w('// Event ids of %s (a dispinterface: its sinks implement IDispatch only).' % itf.name)
            w('struct %sIds {' % itf.name)
            for m in itf.members:
                w('    static constexpr DISPID %s = %d;' % (m.name, m.dispid))
            w('};')
            w('struct %s : IDispatch {};' % itf.name)
        else:
            w('struct %s : %s {' % (itf.name, itf.base))
            for m in itf.members:
                params = ', '.join('%s %s' % (types.cpp(p), p.name) for p in m.params)
                w('    STDMETHOD(%s)(%s) PURE;' % (m.cpp_name, params))
            w('};')
        w('')
    for itf in lib.interfaces:
        if itf.dispinterface:
            continue
        w('// %s with every member answering E_NOTIMPL: a base for classes that build' % itf.name)
        w('// their members one by one.')
        w('struct %sNotImpl : %s {' % (itf.name, itf.name))
        for m in itf.members:
            params = ', '.join(types.cpp(p) for p in m.params)
            w('    STDMETHODIMP %s(%s) override { return E_NOTIMPL; }' % (m.cpp_name, params))
        w('};')
        w('')
    for itf in lib.interfaces:
        if itf.dispinterface:
            continue
        barrier(w, itf, types)
    w('// Dispatch tables, in vtable order.')
    for itf in lib.interfaces:
        w('extern const DispInterface %s;' % table_name(itf))
    w('')
    w('// Registry scripts of the coclasses, by coclass name; null when there is none.')
    w('const char* %sRegistryScript(const char* coclass);' % lib.name)
    w('// The registration of the type library itself.')
    w('const char* %sTypeLibScript();' % lib.name)
    return '\n'.join(out) + '\n'


def barrier(w, itf, types):
    """A most-derived class over an implementation: each member of the interface (and the
    IDispatch entry points) runs the implementation's inside a try block, so that no C++
    exception leaves the object by any entry; Impl::HostCallFailed(), called in the handler,
    gives the result."""
    def member(name, params, args):
        w('    STDMETHODIMP %s(%s) override {' % (name, params))
        w('        try {')
        w('            return Impl::%s(%s);' % (name, args))
        w('        } catch (...) {')
        w('            return Impl::HostCallFailed();')
        w('        }')
        w('    }')

    w('// %s behind an exception barrier; make the object as %sBarrier<Impl>.' % (itf.name, itf.name))
    w('template <class Impl>')
    w('class %sBarrier final : public Impl {' % itf.name)
    w('  public:')
    w('    template <class... Args>')
    w('    explicit %sBarrier(Args&&... args) : Impl(std::forward<Args>(args)...) {}' % itf.name)
    if itf.base == 'IDispatch':
        member('GetIDsOfNames', 'REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids',
               'riid, names, count, lcid, ids')
        member('Invoke', 'DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, '
               'VARIANT* result, EXCEPINFO* exception, UINT* argError',
               'id, riid, lcid, flags, params, result, exception, argError')
    for m in itf.members:
        params = ', '.join('%s %s' % (types.cpp(p), p.name) for p in m.params)
        member(m.cpp_name, params, ', '.join(p.name for p in m.params))
    w('};')
    w('')


def dispatch_cpp(lib, types, stem):
    out = []
    w = out.append
    w('// Generated from typelib/%s.idl by typelib/gen_typelib.py. Do not edit.' % stem)
    w('#include "typelib/%s.h"' % stem)
    w('')
    w('namespace {')
    w('')
    for itf in lib.interfaces:
        for idx, m in enumerate(itf.members):
            if not m.params:
                continue
            w('const DispParam k%s_%d_params[] = {' % (itf.name, idx))
            for p in m.params:
                extras = ''
                if types.is_interface(p.type) and p.type not in ('IUnknown', 'IDispatch'):
                    extras = ', &IID_%s' % p.type
                default = types.default(p)
                if default:
                    extras = (extras or ', nullptr') + ', ' + default
                w('    {%s, %s, %s%s},' % (u16(p.name), types.vartype(p), types.flags(p), extras))
            w('};')
    w('')
    for itf in lib.interfaces:
        w('const DispMember k%sMembers[] = {' % itf.name)
        for idx, m in enumerate(itf.members):
            params = ('k%s_%d_params' % (itf.name, idx)) if m.params else 'nullptr'
            if itf.dispinterface:
                thunk = 'nullptr'
            else:
                args, setup, back = [], '', ''
                for i, p in enumerate(m.params):
                    expr, s, b = types.slot_expr(p, i)
                    args.append(expr)
                    setup += s
                    back += b
                call = 'static_cast<%s*>(self)->%s(%s)' % (itf.name, m.cpp_name, ', '.join(args))
                unused = '' if m.params else ' (void)a;'
                if back:
                    body = '%sHRESULT hr = %s; %sreturn hr;' % (setup, call, back)
                else:
                    body = '%sreturn %s;' % (setup, call)
                thunk = '[](void* self, VARIANT* a) -> HRESULT {%s %s }' % (unused, body)
            w('    {%d, %s, %s, %s, %d, %s,' % (m.dispid, u16(m.name), m.kind, params, len(m.params),
                                               u16(m.help)))
            w('     %s},' % thunk)
        w('};')
        w('')
    w('}  // namespace')
    w('')
    for itf in lib.interfaces:
        w('const DispInterface %s = {%s, &%s, k%sMembers, %d};' %
          (table_name(itf), u16(itf.name), iid_name(itf), itf.name, len(itf.members)))
    return '\n'.join(out) + '\n'


def scripts_cpp(lib, scripts, stem):
    out = []
    w = out.append
    w('// Generated from typelib/*.rgs by typelib/gen_typelib.py. Do not edit.')
    w('#include <cstring>')
    w('')
    w('#include "typelib/%s.h"' % stem)
    w('')
    w('const char* %sRegistryScript(const char* coclass) {' % lib.name)
    coclasses = {c.name: c for c in lib.coclasses}
    for name, path in scripts:
        if name not in coclasses:
            raise IdlError('script %s names no coclass' % path)
        text = open(path, encoding='utf-8').read()
        clsid = '{%s}' % coclasses[name].uuid.upper()
        if clsid not in text:
            raise IdlError('%s does not register %s under %s' % (path, name, clsid))
        if 'TypeLib' in text and ('{%s}' % lib.attrs['uuid'].upper()) not in text:
            raise IdlError('%s names another type library' % path)
        literal = 'R"zevrgs(%s)zevrgs"' % text
        w('    if (std::strcmp(coclass, "%s") == 0) return %s;' % (name, literal))
    w('    return nullptr;')
    w('}')
    w('')
    ver = lib.attrs.get('version', '1.0')
    help_ = unquote(lib.attrs['helpstring']) if 'helpstring' in lib.attrs else lib.name
    typelib = TYPELIB_SCRIPT % {'libid': lib.attrs['uuid'].upper(), 'version': ver,
                                'help': help_.replace("'", "''")}
    w('const char* %sTypeLibScript() {' % lib.name)
    w('    return R"zevrgs(%s)zevrgs";' % typelib)
    w('}')
    return '\n'.join(out) + '\n'


# The type library's own registration, as RegisterTypeLib writes it.
TYPELIB_SCRIPT = '''HKCR
{
	NoRemove TypeLib
	{
		ForceRemove {%(libid)s}
		{
			'%(version)s' = s '%(help)s'
			{
				'0'
				{
					win32 = s '%%MODULE%%'
				}
				FLAGS = s '0'
				HELPDIR = s '%%MODULEDIR%%'
			}
		}
	}
}
'''


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    idl, outdir = argv[1], argv[2]
    scripts = []
    rest = argv[3:]
    while rest:
        if rest[0] != '--rgs' or len(rest) < 2 or '=' not in rest[1]:
            print('bad arguments: %s' % ' '.join(rest), file=sys.stderr)
            return 2
        scripts.append(tuple(rest[1].split('=', 1)))
        rest = rest[2:]
    stem = os.path.splitext(os.path.basename(idl))[0]
    try:
        lib = read_library(open(idl, encoding='utf-8').read())
        check(lib)
        types = TypeInfo(lib)
        files = {
            stem + '.h': header(lib, types, stem),
            stem + '_dispatch.cpp': dispatch_cpp(lib, types, stem),
            stem + '_scripts.cpp': scripts_cpp(lib, scripts, stem),
        }
    except (IdlError, KeyError, OSError) as e:
        print('%s: %s' % (idl, e), file=sys.stderr)
        return 1
    os.makedirs(outdir, exist_ok=True)
    for name, text in files.items():
        write_if_changed(os.path.join(outdir, name), text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
