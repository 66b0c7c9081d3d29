#include "app/DxgiStandIn.h"

#if JUCE_WINDOWS
    #include <gtest/gtest.h>
    #include <vector>

namespace
{
/** A factory as a driver would give it: one adapter or none, counted
    references, nothing else. */
class DriverFactory final : public IDXGIFactory
{
public:
    explicit DriverFactory (bool withAdapterToUse)
        : withAdapter (withAdapterToUse) {}

    LONG references = 1;
    const bool withAdapter;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG> (++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG> (--references); }
    HRESULT STDMETHODCALLTYPE SetPrivateData (REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface (REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData (REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent (REFIID, void**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE EnumAdapters (UINT index, IDXGIAdapter** adapter) override
    {
        if (! withAdapter || index > 0)
            return DXGI_ERROR_NOT_FOUND;

        // Any adapter will do: the caller only counts it and lets it go.
        IDXGIFactory* standIn = nullptr;
        DxgiStandIn::createFactory ([] (REFIID, void**) -> HRESULT
                                    { return DXGI_ERROR_UNSUPPORTED; },
                                    __uuidof(IDXGIFactory),
                                    reinterpret_cast<void**> (&standIn));
        const auto found = standIn->EnumAdapters (0, adapter);
        standIn->Release();
        return found;
    }

    HRESULT STDMETHODCALLTYPE MakeWindowAssociation (HWND, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation (HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateSwapChain (IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter (HMODULE, IDXGIAdapter**) override { return E_NOTIMPL; }
};

DriverFactory* given = nullptr; // what the driver below hands out

HRESULT WINAPI driverGives (REFIID, void** factory)
{
    *factory = given;
    return S_OK;
}

std::vector<HMONITOR> desktopMonitors()
{
    std::vector<HMONITOR> monitors;
    EnumDisplayMonitors (
        nullptr,
        nullptr,
        [] (HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL
        {
                             reinterpret_cast<std::vector<HMONITOR>*> (list)->push_back (monitor);
                             return TRUE; },
        reinterpret_cast<LPARAM> (&monitors));
    return monitors;
}

IDXGIFactory* factoryFrom (DxgiStandIn::CreateFactory driver)
{
    IDXGIFactory* factory = nullptr;
    EXPECT_EQ (DxgiStandIn::createFactory (driver, __uuidof(IDXGIFactory), reinterpret_cast<void**> (&factory)), S_OK);
    return factory;
}

/** What JUCE's vertical-blank dispatcher reads: every adapter's outputs,
    each on a monitor of the desktop. */
std::vector<HMONITOR> monitorsOfOutputs (IDXGIFactory& factory)
{
    std::vector<HMONITOR> monitors;
    IDXGIAdapter* adapter = nullptr;

    for (UINT a = 0; factory.EnumAdapters (a, &adapter) != DXGI_ERROR_NOT_FOUND; ++a)
    {
        IDXGIOutput* output = nullptr;

        for (UINT o = 0; adapter->EnumOutputs (o, &output) != DXGI_ERROR_NOT_FOUND; ++o)
        {
            DXGI_OUTPUT_DESC desc {};
            EXPECT_EQ (output->GetDesc (&desc), S_OK);
            EXPECT_TRUE (desc.AttachedToDesktop);
            EXPECT_EQ (output->WaitForVBlank(), S_OK);
            monitors.push_back (desc.Monitor);
            output->Release();
        }

        adapter->Release();
    }

    return monitors;
}
} // namespace

TEST (AppDxgiStandIn, withoutDxgiEveryMonitorHasAnOutputWithAVerticalBlank)
{
    const auto monitors = desktopMonitors();
    ASSERT_FALSE (monitors.empty()) << "the tests run on a desktop";

    struct Driver
    {
        const char* what;
        DxgiStandIn::CreateFactory create;
    };

    const Driver drivers[] = {
        { "fails", [] (REFIID, void** factory) -> HRESULT
          {
              *factory = nullptr;
              return DXGI_ERROR_UNSUPPORTED; } },
        { "claims success with nothing", [] (REFIID, void** factory) -> HRESULT
          {
              *factory = nullptr;
              return S_OK; } },
    };

    for (const auto& driver : drivers)
    {
        SCOPED_TRACE (driver.what);
        auto* factory = factoryFrom (driver.create);
        ASSERT_NE (factory, nullptr);
        EXPECT_EQ (monitorsOfOutputs (*factory), monitors);
        EXPECT_EQ (factory->Release(), 0u);
    }
}

TEST (AppDxgiStandIn, aDriverFactoryWithAnAdapterIsHandedOnUntouched)
{
    DriverFactory driver (true);
    given = &driver;
    auto* factory = factoryFrom (driverGives);
    EXPECT_EQ (factory, &driver);
    EXPECT_EQ (driver.references, 1);
}

TEST (AppDxgiStandIn, aDriverFactoryWithoutAnAdapterIsLetGoForTheStandIn)
{
    DriverFactory driver (false);
    given = &driver;
    auto* factory = factoryFrom (driverGives);
    ASSERT_NE (factory, nullptr);
    EXPECT_NE (factory, &driver);
    EXPECT_EQ (driver.references, 0);
    EXPECT_EQ (monitorsOfOutputs (*factory), desktopMonitors());
    factory->Release();
}

TEST (AppDxgiStandIn, onlyTheFactoryItselfIsStoodInFor)
{
    void* factory = reinterpret_cast<void*> (1);
    EXPECT_EQ (DxgiStandIn::createFactory ([] (REFIID, void** out) -> HRESULT
                                           {
                                               *out = nullptr;
                                               return E_FAIL; },
                                           __uuidof(IDXGIAdapter),
                                           &factory),
               E_NOINTERFACE);
    EXPECT_EQ (factory, nullptr);
}
#endif
