#pragma once

// The host's side of VST3 for the test programs that load the built bundle
// binary through the SDK's interfaces that JUCE ships, with no JUCE hosting
// code: the module and its factory, one instance's component and edit
// controller, and the host objects they are handed.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace olvo::test::vst3
{
namespace Vst = Steinberg::Vst;
using Steinberg::int32;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::uint32;

inline bool sameIid (const TUID a, const TUID b) { return Steinberg::FUnknownPrivate::iidEqual (a, b); }

/** A parameter's title, its ASCII characters being all the tests look for. */
inline std::string ascii (const Vst::String128 text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        out += (char) text[i];
    return out;
}

//==============================================================================
/** Host objects live as long as the test that made them; their counts are not kept. */
template <typename Interface>
struct HostObject : Interface
{
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/** The host context handed to every component and edit controller. */
class HostApplication : public HostObject<Vst::IHostApplication>
{
public:
    explicit HostApplication (const char* hostName) : hostName (hostName) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = sameIid (iid, Steinberg::FUnknown_iid) || sameIid (iid, Vst::IHostApplication_iid) ? this : nullptr;
        return *obj != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface;
    }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const auto length = std::strlen (hostName);
        for (size_t i = 0; i <= length; ++i) // the terminating null too
            name[i] = (Vst::TChar) hostName[i];
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kResultFalse;
    }

    Steinberg::FUnknown* context() { return static_cast<Vst::IHostApplication*> (this); }

private:
    const char* hostName;
};

//==============================================================================
/** One parameter's changes for a process call, in fixed storage: the host's
    side of a call on a counted audio thread must not allocate either. */
class ValueQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= count)
            return Steinberg::kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        if (count == (int32) points.size())
            return Steinberg::kResultFalse;
        index = count;
        points[(size_t) count++] = { offset, value };
        return Steinberg::kResultOk;
    }

    Vst::ParamID id = 0;
    int32 count = 0;
    std::array<std::pair<int32, Vst::ParamValue>, 4> points {};
};

/** The parameter changes of one process call, in either direction. */
class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return count; }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < count ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < count; ++index)
            if (queues[(size_t) index].id == id)
                return &queues[(size_t) index];
        if (count == (int32) queues.size())
            return nullptr;
        index = count++;
        queues[(size_t) index] = {};
        queues[(size_t) index].id = id;
        return &queues[(size_t) index];
    }

    void clear() { count = 0; }

    int32 count = 0;
    std::array<ValueQueue, 32> queues {};
};

//==============================================================================
/** The bundle binary, entered as a host enters it. It stays mapped until the
    process ends, unloaded or not: JUCE's threads in it end with the process. */
class Module
{
public:
    explicit Module (const char* binary)
    {
        handle = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            loadError = dlerror();
            return;
        }

        auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            loadError = "no VST3 module entry";
        else
            pluginFactory = getFactory();
    }

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    Steinberg::IPluginFactory* factory() const { return pluginFactory; }
    const std::string& error() const { return loadError; }

    /** Releases the factory and leaves the module, as a host does when it is done with it. */
    void unload()
    {
        if (pluginFactory != nullptr)
            pluginFactory->release();
        pluginFactory = nullptr;

        if (handle != nullptr)
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
    }

private:
    void* handle = nullptr;
    Steinberg::IPluginFactory* pluginFactory = nullptr;
    std::string loadError;
};

#ifdef OLVO_VST3_BINARY
/** The built bundle binary, loaded once for the whole test run. */
inline Module& builtModule()
{
    static Module module (OLVO_VST3_BINARY);
    return module;
}
#endif

//==============================================================================
/** One instance as a host builds it: the factory's audio effect as a
    component and its edit controller, each initialised with the host's
    context, and the two connected. Null pointers say what could not be made. */
class Instance
{
public:
    Instance (Steinberg::IPluginFactory& factory, Steinberg::FUnknown* context, Vst::IComponentHandler* handler = nullptr)
        : handler (handler)
    {
        Steinberg::PClassInfo info {};
        for (int32 i = 0; i < factory.countClasses(); ++i)
            if (factory.getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                break;

        if (factory.createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component)) != Steinberg::kResultOk)
            return;
        component->initialize (context);

        TUID controllerId {};
        component->getControllerClassId (controllerId);
        if (factory.createInstance (controllerId, Vst::IEditController_iid, reinterpret_cast<void**> (&controller)) != Steinberg::kResultOk)
            return;
        controller->initialize (context);
        if (handler != nullptr)
            controller->setComponentHandler (handler);

        component->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&componentPoint));
        controller->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&controllerPoint));
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }

        component->queryInterface (Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&audio));
    }

    ~Instance()
    {
        if (audio != nullptr)
            audio->release();

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controllerPoint != nullptr)
            controllerPoint->release();

        if (controller != nullptr)
        {
            if (handler != nullptr)
                controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    /** The index of the parameter shown as `title`, or -1. */
    int32 parameterIndex (std::string_view title) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo p {};
            controller->getParameterInfo (i, p);
            if (ascii (p.title) == title)
                return i;
        }
        return -1;
    }

    Vst::ParamID parameterIdAt (int32 index) const
    {
        Vst::ParameterInfo p {};
        controller->getParameterInfo (index, p);
        return p.id;
    }

    /** The id of the parameter shown as `title`; a failure of the test when there is none. */
    Vst::ParamID parameterId (std::string_view title) const
    {
        const auto index = parameterIndex (title);
        if (index < 0)
            ADD_FAILURE() << "no parameter " << title;
        return index < 0 ? 0 : parameterIdAt (index);
    }

    /** As a host's own controls do: through the edit controller. */
    void set (std::string_view title, double normalised)
    {
        if (const auto index = parameterIndex (title); index >= 0)
            controller->setParamNormalized (parameterIdAt (index), normalised);
        else
            ADD_FAILURE() << "no parameter " << title;
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* audio = nullptr;

private:
    Vst::IComponentHandler* handler;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};
} // namespace olvo::test::vst3
