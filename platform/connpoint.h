// Connection points: how a client hands an object its event sinks.
#pragma once

#include "platform/com.h"

inline constexpr IID IID_IConnectionPointContainer{
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints{
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint{
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections{
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

struct IEnumConnections : IUnknown {
    STDMETHOD(Next)(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnections** ppEnum) PURE;
};

struct IConnectionPoint : IUnknown {
    STDMETHOD(GetConnectionInterface)(IID* pIID) PURE;
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) PURE;
    STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) PURE;
    STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
    STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) PURE;
};

struct IEnumConnectionPoints : IUnknown {
    STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cConnections) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) PURE;
};

struct IConnectionPointContainer : IUnknown {
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) PURE;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) PURE;
};

#include <functional>
#include <mutex>
#include <vector>

struct IDispatch;
struct DispMember;
struct VARIANT;

// The sinks of one connection point, in cookie order. A cookie is its slot's index + 1, and a
// new sink takes the first free slot. Sinks may Advise or Unadvise while the list is being
// walked (from inside an event): the walk goes by index, re-reads the size at each step and
// holds a reference on the sink it calls. No lock is held while a sink runs.
class CConnectionSinks {
  public:
    CConnectionSinks() = default;
    CConnectionSinks(const CConnectionSinks&) = delete;
    CConnectionSinks& operator=(const CConnectionSinks&) = delete;
    ~CConnectionSinks() { ReleaseAll(); }

    // Takes a reference on sink (already asked for the point's interface).
    HRESULT Add(IUnknown* sink, DWORD* pdwCookie);
    // CONNECT_E_NOCONNECTION for a cookie that is not in use.
    HRESULT Remove(DWORD dwCookie);
    // Calls f(sink) for each sink present when the walk reaches its slot.
    void ForEach(const std::function<void(IUnknown* sink)>& f) const;
    // CONNECTDATA for each sink, each pUnk AddRef'd for the caller.
    std::vector<CONNECTDATA> Snapshot() const;
    size_t Count() const;
    void ReleaseAll();

  private:
    IUnknown* AddRefAt(size_t i, size_t* size) const;

    mutable std::mutex m_lock;
    std::vector<IUnknown*> m_slots;
};

// An IConnectionPoint that is part of its container: AddRef and Release go to the container's
// IUnknown, so the point lives as long as the container. Sinks are asked for iid on Advise
// (CONNECT_E_CANNOTCONNECT when they lack it).
class CConnectionPointImpl final : public IConnectionPoint {
  public:
    CConnectionPointImpl(const IID& iid, IConnectionPointContainer* container)
        : m_iid(iid), m_container(container) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetConnectionInterface(IID* pIID) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    STDMETHODIMP Unadvise(DWORD dwCookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override;

    CConnectionSinks& Sinks() { return m_sinks; }
    // Calls member on every sink's IDispatch (sinks of a dispinterface), args in declared
    // order. Returns the last failure, or S_OK.
    HRESULT FireDispEvent(const DispMember& member, VARIANT* args, UINT argCount);

  private:
    const IID m_iid;
    IConnectionPointContainer* m_container;
    CConnectionSinks m_sinks;
};

// Enumerators over snapshots, as the container and the point hand them out.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, ULONG count,
                                        IEnumConnectionPoints** ppEnum);
// Takes over the references the CONNECTDATA entries hold.
HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA> connections, IEnumConnections** ppEnum);
