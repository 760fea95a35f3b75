/*
 * Keeps window classes and live windows in two maps behind one mutex, which also guards the slot
 * fields inside each Window. Registering a class yields an atom; FindClass hands back a copy of
 * the class, from which AddWindow builds a window and gives it a handle. Lookups return shared
 * pointers, so a Window outlives its removal while a caller still holds it. The mutex is not
 * recursive, so code holding it must not call LookupWindow or another function that locks.
 */
#include "platform/src/user/window_table.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/kernel.h"

namespace platform::user {
namespace {

// Makes "Button" and "BUTTON" the same key, so the second registration is refused as a duplicate.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

struct Table {
    std::mutex lock;
    std::map<std::string, WindowClass, CaseInsensitiveLess> classes;
    std::unordered_map<UINT_PTR, std::shared_ptr<Window>> windows;
    ATOM nextAtom = 0xC000;
    // Handles only grow, so a handle once destroyed never names another window. The start
    // keeps clear of the small values that mean something special to window functions.
    UINT_PTR nextHandle = 0x10000;
};

Table& table() {
    // Never destroyed: windows may still be looked up while other statics go away at exit.
    static Table* t = new Table;
    return *t;
}

UINT_PTR key(HWND hwnd) {
    return reinterpret_cast<UINT_PTR>(hwnd);
}

// An atom travels in the pointer itself: 0xC001 is an atom, not an address to read. Null passes
// this test too, so callers rule it out first.
bool isAtom(LPCSTR name) {
    return reinterpret_cast<UINT_PTR>(name) < 0x10000;
}

}  // namespace

DWORD CurrentThreadId() {
    return GetCurrentThreadId();
}

std::shared_ptr<Window> LookupWindow(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& t = table();
    std::lock_guard g(t.lock);
    auto it = t.windows.find(key(hwnd));
    return it == t.windows.end() ? nullptr : it->second;
}

// Returns a copy, so the procedure can be called with the lock released and may itself use the
// table.
WNDPROC WindowProcOf(const Window& w) {
    std::lock_guard g(table().lock);
    return w.proc;
}

ATOM AddClass(const WNDCLASSA& wc) {
    if (!wc.lpszClassName || isAtom(wc.lpszClassName) || !*wc.lpszClassName || !wc.lpfnWndProc ||
        wc.cbWndExtra < 0)
        return 0;
    auto& t = table();
    std::lock_guard g(t.lock);
    if (t.classes.count(wc.lpszClassName)) return 0;
    // Atoms run from 0xC000 to 0xFFFE and are not reused after RemoveClass; stopping here keeps
    // the 16-bit counter from wrapping to 0, the failure value.
    if (t.nextAtom == 0xFFFF) return 0;
    WindowClass c{wc.lpszClassName, wc.lpfnWndProc, wc.cbWndExtra, wc.hInstance, t.nextAtom++};
    t.classes.emplace(c.name, c);
    return c.atom;
}

bool RemoveClass(LPCSTR name) {
    auto& t = table();
    std::lock_guard g(t.lock);
    if (!name) return false;
    if (isAtom(name)) {
        // The map is ordered by name, so an atom needs a linear scan.
        for (auto it = t.classes.begin(); it != t.classes.end(); ++it) {
            if (it->second.atom == reinterpret_cast<UINT_PTR>(name)) {
                t.classes.erase(it);
                return true;
            }
        }
        return false;
    }
    return t.classes.erase(name) > 0;
}

bool FindClass(LPCSTR nameOrAtom, WindowClass& out) {
    auto& t = table();
    std::lock_guard g(t.lock);
    if (!nameOrAtom) return false;
    if (isAtom(nameOrAtom)) {
        for (auto& [name, c] : t.classes) {
            if (c.atom == reinterpret_cast<UINT_PTR>(nameOrAtom)) {
                out = c;
                return true;
            }
        }
        return false;
    }
    auto it = t.classes.find(nameOrAtom);
    if (it == t.classes.end()) return false;
    out = it->second;
    return true;
}

std::shared_ptr<Window> AddWindow(const WindowClass& cls, std::shared_ptr<ThreadQueue> queue,
                                  DWORD threadId) {
    auto w = std::make_shared<Window>();
    w->threadId = threadId;
    w->queue = std::move(queue);
    w->instance = cls.instance;
    w->proc = cls.proc;
    // AddClass refuses a negative size, which this cast would turn into a huge one.
    w->extra.assign(static_cast<size_t>(cls.cbWndExtra), 0);
    auto& t = table();
    std::lock_guard g(t.lock);
    w->handle = reinterpret_cast<HWND>(t.nextHandle++);
    t.windows.emplace(key(w->handle), w);
    return w;
}

void RemoveWindow(HWND hwnd) {
    auto& t = table();
    std::shared_ptr<Window> gone;  // released after the lock
    std::lock_guard g(t.lock);
    auto it = t.windows.find(key(hwnd));
    if (it == t.windows.end()) return;
    gone = std::move(it->second);
    t.windows.erase(it);
}

// Returns handles rather than walking under the lock, so the caller can remove windows while going
// through the list.
std::vector<HWND> WindowsOfThread(DWORD threadId) {
    auto& t = table();
    std::lock_guard g(t.lock);
    std::vector<HWND> out;
    for (auto& [k, w] : t.windows)
        if (w->threadId == threadId) out.push_back(w->handle);
    return out;
}

// ok tells a previous value of 0 from a failure. GWLP_HINSTANCE has no case here, so as a negative
// index it fails: the instance is read-only.
LONG_PTR SetSlot(HWND hwnd, int index, LONG_PTR value, bool& ok) {
    ok = false;
    auto w = LookupWindow(hwnd);
    if (!w) return 0;
    std::lock_guard g(table().lock);
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWLP_WNDPROC:
            if (!value) return 0;
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_ID:
            old = w->id;
            w->id = value;
            break;
        default:
            // With 16 extra bytes and an 8-byte LONG_PTR, index 8 fits and 9 does not. The sign is
            // tested first because -1 cast to size_t plus 8 wraps to 7 and would pass.
            if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size())
                return 0;
            // The index need not be aligned, hence memcpy instead of a pointer cast.
            std::memcpy(&old, w->extra.data() + index, sizeof old);
            std::memcpy(w->extra.data() + index, &value, sizeof value);
    }
    ok = true;
    return old;
}

LONG_PTR GetSlot(HWND hwnd, int index, bool& ok) {
    ok = false;
    auto w = LookupWindow(hwnd);
    if (!w) return 0;
    // LookupWindow has released the lock by now; w keeps the object valid even if the window is
    // removed in between.
    std::lock_guard g(table().lock);
    LONG_PTR v = 0;
    switch (index) {
        case GWLP_USERDATA:
            v = w->userData;
            break;
        case GWLP_WNDPROC:
            v = reinterpret_cast<LONG_PTR>(w->proc);
            break;
        case GWLP_ID:
            v = w->id;
            break;
        case GWLP_HINSTANCE:
            v = reinterpret_cast<LONG_PTR>(w->instance);
            break;
        default:
            if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size())
                return 0;
            std::memcpy(&v, w->extra.data() + index, sizeof v);
    }
    ok = true;
    return v;
}

}  // namespace platform::user
