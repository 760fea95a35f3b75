// The class object of one creatable class. It holds a module lock while it lives, so that the
// library stays loaded while a client keeps it.
#pragma once

#include <atomic>

#include "component/Module.h"
#include "platform/windows.h"

class CClassFactory final : public IClassFactory {
  public:
    // A new class object for create, answering riid.
    static HRESULT Create(ClassCreator create, REFIID riid, void** ppv);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

  private:
    explicit CClassFactory(ClassCreator create) : m_create(create) {}
    ~CClassFactory() = default;

    ModuleLockHolder m_moduleLock;
    std::atomic<ULONG> m_refs{0};
    ClassCreator m_create;
};
