// Makes one main object and prints what its constructor found: MyHostname, MyIP and
// ClientName, one per line (UTF-8). The tests run it under other names.
#include <cstdio>

#include "component/BstrAnsi.h"
#include "component/CzevFtpKyrCom.h"

namespace {

void Print(IzevFtpKyrCom* object, HRESULT (IzevFtpKyrCom::*getter)(BSTR*)) {
    BSTR value = nullptr;
    if (FAILED((object->*getter)(&value))) {
        std::printf("<failed>\n");
        return;
    }
    CBstrAnsi text;
    text.Attach(value);
    std::printf("%s\n", text.GetUtf8());
}

}  // namespace

int main() {
    IzevFtpKyrCom* object = nullptr;
    if (FAILED(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom,
                                             reinterpret_cast<void**>(&object))))
        return 1;
    Print(object, &IzevFtpKyrCom::get_MyHostname);
    Print(object, &IzevFtpKyrCom::get_MyIP);
    Print(object, &IzevFtpKyrCom::get_ClientName);
    object->Release();
    return 0;
}
