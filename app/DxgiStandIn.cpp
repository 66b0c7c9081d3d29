#include "app/DxgiStandIn.h"

#if JUCE_WINDOWS
    #include <iterator>
    #include <vector>
    #include <windows.h>

namespace
{
/** Reference counting and the parts of IDXGIObject that no caller of
    JUCE's needs from a stand-in. */
template <typename Interface>
class StandInObject : public Interface
{
public:
    virtual ~StandInObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;

        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDXGIObject) || iid == __uuidof(Interface))
        {
            *object = static_cast<Interface*> (this);
            AddRef();
            return S_OK;
        }

        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG> (InterlockedIncrement (&references)); }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const auto left = InterlockedDecrement (&references);

        if (left == 0)
            delete this;

        return static_cast<ULONG> (left);
    }

    HRESULT STDMETHODCALLTYPE SetPrivateData (REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface (REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData (REFGUID, UINT*, void*) override { return DXGI_ERROR_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE GetParent (REFIID, void** parent) override
    {
        if (parent != nullptr)
            *parent = nullptr;

        return E_NOINTERFACE;
    }

private:
    LONG references = 1;
};

template <typename Interface>
HRESULT handOut (Interface* object, Interface** out)
{
    if (out == nullptr)
        return DXGI_ERROR_INVALID_CALL;

    object->AddRef();
    *out = object;
    return S_OK;
}

/** One monitor of the desktop, with a steady clock for its vertical blank. */
class StandInOutput final : public StandInObject<IDXGIOutput>
{
public:
    explicit StandInOutput (HMONITOR monitorToUse)
        : monitor (monitorToUse) {}

    HRESULT STDMETHODCALLTYPE GetDesc (DXGI_OUTPUT_DESC* desc) override
    {
        if (desc == nullptr)
            return E_INVALIDARG;

        *desc = {};
        MONITORINFOEXW info {};
        info.cbSize = sizeof (info);

        if (GetMonitorInfoW (monitor, &info))
        {
            lstrcpynW (desc->DeviceName, info.szDevice, static_cast<int> (std::size (desc->DeviceName)));
            desc->DesktopCoordinates = info.rcMonitor;
        }

        desc->AttachedToDesktop = TRUE;
        desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
        desc->Monitor = monitor;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE WaitForVBlank() override
    {
        Sleep (DxgiStandIn::blankPeriodMs);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDisplayModeList (DXGI_FORMAT, UINT, UINT* count, DXGI_MODE_DESC*) override
    {
        if (count != nullptr)
            *count = 0;

        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE FindClosestMatchingMode (const DXGI_MODE_DESC*, DXGI_MODE_DESC*, IUnknown*) override
    {
        return DXGI_ERROR_NOT_FOUND;
    }

    HRESULT STDMETHODCALLTYPE TakeOwnership (IUnknown*, WINBOOL) override { return DXGI_ERROR_UNSUPPORTED; }
    void STDMETHODCALLTYPE ReleaseOwnership() override {}
    HRESULT STDMETHODCALLTYPE GetGammaControlCapabilities (DXGI_GAMMA_CONTROL_CAPABILITIES*) override
    {
        return DXGI_ERROR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE SetGammaControl (const DXGI_GAMMA_CONTROL*) override { return DXGI_ERROR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetGammaControl (DXGI_GAMMA_CONTROL*) override { return DXGI_ERROR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetDisplaySurface (IDXGISurface*) override { return DXGI_ERROR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData (IDXGISurface*) override { return DXGI_ERROR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics (DXGI_FRAME_STATISTICS*) override { return DXGI_ERROR_UNSUPPORTED; }

private:
    const HMONITOR monitor;
};

/** The desktop's monitors as they stand when the factory is made; JUCE asks
    for a new factory whenever the displays change. */
class StandInAdapter final : public StandInObject<IDXGIAdapter>
{
public:
    StandInAdapter()
    {
        EnumDisplayMonitors (
            nullptr,
            nullptr,
            [] (HMONITOR monitor, HDC, LPRECT, LPARAM self) -> BOOL
            {
                                 reinterpret_cast<StandInAdapter*> (self)->outputs.push_back (new StandInOutput (monitor));
                                 return TRUE; },
            reinterpret_cast<LPARAM> (this));
    }

    ~StandInAdapter() override
    {
        for (auto* output : outputs)
            output->Release();
    }

    HRESULT STDMETHODCALLTYPE EnumOutputs (UINT index, IDXGIOutput** output) override
    {
        if (index >= outputs.size())
            return DXGI_ERROR_NOT_FOUND;

        return handOut<IDXGIOutput> (outputs[index], output);
    }

    HRESULT STDMETHODCALLTYPE GetDesc (DXGI_ADAPTER_DESC* desc) override
    {
        if (desc == nullptr)
            return E_INVALIDARG;

        *desc = {};
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport (REFGUID, LARGE_INTEGER*) override
    {
        return DXGI_ERROR_UNSUPPORTED;
    }

private:
    std::vector<StandInOutput*> outputs;
};

class StandInFactory final : public StandInObject<IDXGIFactory>
{
public:
    ~StandInFactory() override { adapter->Release(); }

    HRESULT STDMETHODCALLTYPE EnumAdapters (UINT index, IDXGIAdapter** out) override
    {
        if (index > 0)
            return DXGI_ERROR_NOT_FOUND;

        return handOut<IDXGIAdapter> (adapter, out);
    }

    HRESULT STDMETHODCALLTYPE MakeWindowAssociation (HWND, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation (HWND* window) override
    {
        if (window == nullptr)
            return DXGI_ERROR_INVALID_CALL;

        *window = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChain (IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**) override
    {
        return DXGI_ERROR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter (HMODULE, IDXGIAdapter**) override
    {
        return DXGI_ERROR_UNSUPPORTED;
    }

private:
    StandInAdapter* const adapter = new StandInAdapter();
};

bool hasAnAdapter (IDXGIFactory* factory)
{
    IDXGIAdapter* adapter = nullptr;

    if (FAILED (factory->EnumAdapters (0, &adapter)) || adapter == nullptr)
        return false;

    adapter->Release();
    return true;
}
} // namespace

HRESULT DxgiStandIn::createFactory (CreateFactory real, REFIID iid, void** factory)
{
    if (factory == nullptr)
        return DXGI_ERROR_INVALID_CALL;

    *factory = nullptr;
    const auto made = real (iid, factory);

    if (SUCCEEDED (made) && *factory != nullptr)
    {
        // Only IDXGIFactory itself can be looked into here; JUCE asks for no other.
        if (iid != __uuidof(IDXGIFactory) || hasAnAdapter (static_cast<IDXGIFactory*> (*factory)))
            return made;

        static_cast<IUnknown*> (*factory)->Release();
        *factory = nullptr;
    }

    auto* standIn = new StandInFactory();
    const auto given = standIn->QueryInterface (iid, factory);
    standIn->Release();
    return given;
}

extern "C" HRESULT WINAPI __real_CreateDXGIFactory (REFIID, void**);

extern "C" HRESULT WINAPI __wrap_CreateDXGIFactory (REFIID iid, void** factory)
{
    return DxgiStandIn::createFactory (__real_CreateDXGIFactory, iid, factory);
}
#endif
