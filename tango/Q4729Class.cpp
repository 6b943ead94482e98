/*
 * Describes the device class to Tango and passes each client request on to a Q4729 device.
 * Attribute and command objects keep just what selects a device method (a Param, a member pointer
 * or a lambda); the settings themselves stay in the device handed in with each call. init creates
 * the one class object and has to run before instance. Tango then calls the factories, which fill
 * the lists of commands, attributes and devices. A value read goes from Tango through an attribute
 * object to a read method of the device, a command through DeviceCommand and its lambda.
 */
#include "Q4729Class.h"

#include "Q4729.h"
#include "q4729core/Names.h"

#include <iostream>
#include <type_traits>

using q4729core::Param;

namespace Q4729_ns {

namespace {

// The cast is unchecked. It holds because device_factory creates nothing but Q4729 objects for
// this class, so the device Tango passes in has that type.
Q4729 *Device(Tango::DeviceImpl *device) { return static_cast<Q4729 *>(device); }

// --- Attributes -----------------------------------------------------------

class SettingAttribute : public Tango::SpectrumAttr
{
public:
    // One class serves all channel settings: the Param chosen here goes along with each read and
    // write and tells the device which one is meant. CHANNEL_COUNT is the longest spectrum Tango
    // accepts for it.
    SettingAttribute(const char *name, Param param)
        : Tango::SpectrumAttr(name, Tango::DEV_LONG, Tango::READ_WRITE, q4729core::CHANNEL_COUNT),
          m_param(param)
    {
    }
    void read(Tango::DeviceImpl *device, Tango::Attribute &attr) override
    {
        Device(device)->read_setting(attr, m_param);
    }
    void write(Tango::DeviceImpl *device, Tango::WAttribute &attr) override
    {
        Device(device)->write_setting(attr, m_param);
    }

private:
    Param m_param;
};

// The multiplexer has one selected channel for the whole module, so this is a scalar and not a
// spectrum like the settings.
class MuxOutAttribute : public Tango::Attr
{
public:
    MuxOutAttribute() : Tango::Attr("MuxOut", Tango::DEV_LONG, Tango::READ_WRITE) {}
    void read(Tango::DeviceImpl *device, Tango::Attribute &attr) override
    {
        Device(device)->read_MuxOut(attr);
    }
    void write(Tango::DeviceImpl *device, Tango::WAttribute &attr) override
    {
        Device(device)->write_MuxOut(attr);
    }
};

// Declared READ, so a client's write is refused by Tango and no write method is needed here.
class LastAnswerAttribute : public Tango::Attr
{
public:
    LastAnswerAttribute() : Tango::Attr("LastAnswer", Tango::DEV_STRING, Tango::READ) {}
    void read(Tango::DeviceImpl *device, Tango::Attribute &attr) override
    {
        Device(device)->read_LastAnswer(attr);
    }
};

class SetupAttribute : public Tango::Attr
{
public:
    SetupAttribute() : Tango::Attr("Setup", Tango::DEV_STRING, Tango::READ) {}
    void read(Tango::DeviceImpl *device, Tango::Attribute &attr) override
    {
        Device(device)->read_Setup(attr);
    }
};

// The lines of the last verify or apply.
class LinesAttribute : public Tango::SpectrumAttr
{
public:
    // A pointer to the device method that fills the attribute. It lets the three attributes made
    // of lines share this class and differ by name and reader alone.
    typedef void (Q4729::*Reader)(Tango::Attribute &);
    // MAX_RESULT_LINES is the declared length: Tango throws when a reader sets more values than
    // that, so the lists have to be cut before they get here.
    LinesAttribute(const char *name, Reader reader)
        : Tango::SpectrumAttr(name, Tango::DEV_STRING, Tango::READ,
                              static_cast<long>(q4729ds::MAX_RESULT_LINES)),
          m_reader(reader)
    {
    }
    void read(Tango::DeviceImpl *device, Tango::Attribute &attr) override
    {
        (Device(device)->*m_reader)(attr);
    }

private:
    Reader m_reader;
};

// --- Commands -------------------------------------------------------------

// A command whose work is one call of the device: `Call` takes the device
// and the argument as Tango extracted it and gives the answer to insert.
template <typename In, typename Out, typename Call>
class DeviceCommand : public Tango::Command
{
public:
    // Call is a lambda's own type, which cannot be written out; NewCommand deduces it and leaves
    // the caller to name In and Out.
    DeviceCommand(const char *name, Tango::CmdArgType in, Tango::CmdArgType out,
                  const char *inText, const char *outText, Call call)
        : Tango::Command(name, in, out, inText, outText), m_call(call)
    {
    }
    // Takes the argument out of the Any, runs the call and wraps its result in a new Any for
    // Tango. An exception from the extraction or from the device passes through to Tango, which
    // reports it to the client. A string argument points into the incoming Any, so the device must
    // copy what it needs after the call returns.
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in) override
    {
        // The braces make this a null pointer for a command without input, so the lambda gets a
        // defined value in its unused parameter.
        In argument{};
        // Decided at compile time: with In as void * the Any carries no argument, and the
        // extraction is left out of that instance altogether.
        if constexpr (!std::is_same<In, void *>::value)
            extract(in, argument);
        // A void result cannot be passed on as a function argument, so this case needs its own
        // branch with the empty insert.
        if constexpr (std::is_same<Out, void>::value) {
            m_call(Device(device), argument);
            return insert();
        } else {
            return insert(m_call(Device(device), argument));
        }
    }

private:
    Call m_call;
};

template <typename In, typename Out, typename Call>
Tango::Command *NewCommand(const char *name, Tango::CmdArgType in, Tango::CmdArgType out,
                           const char *inText, const char *outText, Call call)
{
    return new DeviceCommand<In, Out, Call>(name, in, out, inText, outText, call);
}

// A Tango string array of a list of lines (Tango frees it).
Tango::DevVarStringArray *StringArray(const std::vector<std::string> &lines)
{
    // The array has to be on the heap, as it outlives this function on its way into the command's
    // answer.
    Tango::DevVarStringArray *array = new Tango::DevVarStringArray();
    // The length comes first, since elements of a CORBA sequence may be indexed just below its
    // current length. An empty list gives an array of length 0, not a null pointer.
    array->length(static_cast<CORBA::ULong>(lines.size()));
    // A sequence element takes over the char * assigned to it and frees it later, so each line is
    // duplicated with string_dup; the pointer of c_str() would be freed twice.
    for (std::size_t i = 0; i < lines.size(); ++i)
        (*array)[static_cast<CORBA::ULong>(i)] = CORBA::string_dup(lines[i].c_str());
    return array;
}

// Pairs a setting with the attribute name clients use. PARAM_OUTPUT is absent because its name
// depends on the board; SettingAttributeName answers it before it looks here.
struct SettingName {
    Param param;
    const char *name;
};
const SettingName SETTING_NAMES[] = {
    {q4729core::PARAM_CFD_THRESHOLD, "CFDThreshold"},
    {q4729core::PARAM_CFD_WIDTH, "CFDWidth"},
    {q4729core::PARAM_POLE_ZERO, "PoleZero"},
    {q4729core::PARAM_FINE_GAIN, "FineGain"},
    {q4729core::PARAM_SHAPING_TIME, "ShapingTime"},
    {q4729core::PARAM_COARSE_GAIN, "CoarseGain"},
    {q4729core::PARAM_COARSE_GAIN_TIMING, "CoarseGainTiming"},
    {q4729core::PARAM_INPUT_POLARITY, "InputPolarity"},
};

} // namespace

const char *SettingAttributeName(int boardType, Param param)
{
    // The same parameter appears under two names: "OutputPolarity" on BOARD_A, "Stretcher" on any
    // other board type.
    if (param == q4729core::PARAM_OUTPUT)
        return boardType == q4729core::BOARD_A ? "OutputPolarity" : "Stretcher";
    for (const SettingName &entry : SETTING_NAMES)
        if (entry.param == param)
            return entry.name;
    // A Param outside the table gives an empty string, not null, so the result can be used as a C
    // string. A new setting needs an entry in SETTING_NAMES to get a name.
    return "";
}

// Builds the attribute with its label, limits and description taken from the parameter table of
// the board variant, so two variants can show different ranges for one Param. The caller receives
// a new object to hand on to Tango.
Tango::Attr *NewSettingAttribute(int boardType, Param param)
{
    const q4729core::ParamInfo &info = q4729core::Info(boardType, param);
    Tango::Attr *attr = new SettingAttribute(SettingAttributeName(boardType, param), param);
    // These are defaults: a value set for the attribute in the Tango database takes precedence.
    // They have to be in place before the attribute is added to a device.
    Tango::UserDefaultAttrProp properties;
    properties.set_label(info.label);
    // Tango refuses a write outside these limits before it calls the write method, so the range of
    // the parameter table is enforced for clients here.
    properties.set_min_value(std::to_string(info.minValue).c_str());
    properties.set_max_value(std::to_string(info.maxValue).c_str());
    std::string description =
        "Channels " + q4729core::ChannelRangeText() + ", as the module last reported them";
    // A named first item marks a setting with two named values, and items[1] is then read without
    // a check: a table entry that names 0 must name 1 as well. The text becomes ": 0 = first, 1 =
    // second".
    if (info.items[0] != nullptr)
        description += std::string(": 0 = ") + info.items[0] + ", 1 = " + info.items[1];
    description += ". A write sends the channels whose value is unknown or differs.";
    properties.set_description(description.c_str());
    attr->set_default_properties(properties);
    return attr;
}

// Null until init has run, which is how instance recognises a call that comes too early.
Q4729Class *Q4729Class::_instance = nullptr;

const std::vector<std::string> &Q4729Class::ReadOnlyCommands()
{
    // State and Status, and the commands that read the module or a setup
    // and report what they found; every other one changes the module, a
    // file, or what another client's operation does (Stop, Init).
    static const std::vector<std::string> commands = {"State", "Status", "ReadAll",
                                                      "VerifySetup", "VerifySetupText"};
    return commands;
}

// Declares ReadOnlyCommands() as the class property AllowedAccessCmd, but just where the database
// holds no value for it. Runs once, when init creates the object.
Q4729Class::Q4729Class(std::string &name) : Tango::DeviceClass(name)
{
    // Only a real database has an access control to tell.
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb)
        return;
    // A database failure is printed and swallowed: the server still starts, merely without the
    // declaration.
    try {
        Tango::DbData allowed;
        // get_property fills this entry in place. It stays empty when the property is not set,
        // which is the one case where the code below goes on to write.
        allowed.push_back(Tango::DbDatum("AllowedAccessCmd"));
        get_db_class()->get_property(allowed);
        if (!allowed[0].is_empty())
            return;
        Tango::DbData declared;
        Tango::DbDatum commands("AllowedAccessCmd");
        std::vector<std::string> names = ReadOnlyCommands();
        commands << names;
        declared.push_back(commands);
        get_db_class()->put_property(declared);
    } catch (Tango::DevFailed &failed) {
        std::cerr << "Q4729DS: the commands a client of read access may run could not be "
                     "declared in the database (class property AllowedAccessCmd of Q4729): "
                  << failed.errors[0].desc.in() << std::endl;
    }
}

// The first call creates the class object; later calls return that same object and ignore their
// name.
Q4729Class *Q4729Class::init(const char *name)
{
    if (_instance == nullptr) {
        std::string className(name);
        _instance = new Q4729Class(className);
    }
    return _instance;
}

// Throws a DevFailed before init has run, so callers need not test for null.
Q4729Class *Q4729Class::instance()
{
    if (_instance == nullptr)
        Tango::Except::throw_exception("API_ClassNotInitialised",
                                       "the Q4729 class is not initialised", "Q4729Class::instance");
    return _instance;
}

// In each entry the C++ types must match the Tango types beside them, for instance const char *
// with DEV_STRING and Tango::DevLong with DEV_LONG. The compiler does not compare the two; a
// mismatch shows up when a client runs the command.
void Q4729Class::command_factory()
{
    command_list.push_back(NewCommand<void *, void>(
        "ReadAll", Tango::DEV_VOID, Tango::DEV_VOID, "",
        "Reads all sixteen channels (about four seconds on the line: goes on after the call, the "
        "device RUNNING)",
        [](Q4729 *device, void *) { device->read_all(); }));
    command_list.push_back(NewCommand<void *, void>(
        "Export", Tango::DEV_VOID, Tango::DEV_VOID, "", "Channel 0's settings to every channel",
        [](Q4729 *device, void *) { device->export_channel0(); }));
    // The answer is duplicated because send's string is a temporary that ends with the lambda, and
    // a bare c_str() would dangle.
    command_list.push_back(NewCommand<const char *, Tango::DevString>(
        "Send", Tango::DEV_STRING, Tango::DEV_STRING,
        "One command line such as N3 or C120 (no carriage return, line feed or NUL)",
        "The module's answer (\"\" when the exchange goes on after the call: see LastAnswer)",
        [](Q4729 *device, const char *line) {
            return CORBA::string_dup(device->send(line).c_str());
        }));
    command_list.push_back(NewCommand<const char *, void>(
        "SaveSetup", Tango::DEV_STRING, Tango::DEV_VOID,
        "Plain name of the setup file to write in the folder SetupDirectory", "",
        [](Q4729 *device, const char *name) { device->save_setup(name); }));
    // 0 means that the module confirmed all lines, -1 that the count is not known yet. A client
    // must test for the negative value before it takes the result as a count.
    command_list.push_back(NewCommand<const char *, Tango::DevLong>(
        "ApplySetup", Tango::DEV_STRING, Tango::DEV_LONG,
        "Plain name of the setup file to send, in the folder SetupDirectory",
        "The number of lines the module did not confirm (listed in LastUnconfirmed); -1 when "
        "the setup goes on after the call",
        [](Q4729 *device, const char *name) {
            return static_cast<Tango::DevLong>(device->apply_setup(name));
        }));
    // An empty array has two meanings, no differences or a verify still going on, so a client has
    // to look at LastDifferences before it concludes that the module matches.
    command_list.push_back(NewCommand<const char *, Tango::DevVarStringArray *>(
        "VerifySetup", Tango::DEV_STRING, Tango::DEVVAR_STRINGARRAY,
        "Plain name of the setup file to compare with the module, in the folder SetupDirectory",
        "The differences, one a line; none when the module holds what the file sets (or when "
        "the verify goes on after the call: see LastDifferences)",
        [](Q4729 *device, const char *name) {
            return StringArray(device->verify_setup(name));
        }));
    // The whole setup travels as one string with its line breaks inside, unlike Send, which takes
    // a single line.
    command_list.push_back(NewCommand<const char *, Tango::DevLong>(
        "ApplySetupText", Tango::DEV_STRING, Tango::DEV_LONG,
        "A setup as text (the lines of a setup file)",
        "The number of lines the module did not confirm (listed in LastUnconfirmed); -1 when "
        "the setup goes on after the call",
        [](Q4729 *device, const char *text) {
            return static_cast<Tango::DevLong>(device->apply_setup_text(text));
        }));
    command_list.push_back(NewCommand<const char *, Tango::DevVarStringArray *>(
        "VerifySetupText", Tango::DEV_STRING, Tango::DEVVAR_STRINGARRAY,
        "A setup as text, to compare with the module",
        "The differences, one a line; none when the module holds what the text sets (or when "
        "the verify goes on after the call: see LastDifferences)",
        [](Q4729 *device, const char *text) {
            return StringArray(device->verify_setup_text(text));
        }));
    command_list.push_back(NewCommand<void *, Tango::DevLong>(
        "ApplyReference", Tango::DEV_VOID, Tango::DEV_LONG, "",
        "Sends the setup of the property ReferenceSetup and reads every channel back: the "
        "number of lines the module did not confirm (listed in LastUnconfirmed); -1 when it "
        "goes on after the call",
        [](Q4729 *device, void *) {
            return static_cast<Tango::DevLong>(device->apply_reference());
        }));
    command_list.push_back(NewCommand<void *, void>(
        "Stop", Tango::DEV_VOID, Tango::DEV_VOID, "",
        "Ends the device's running operation before its next line or channel",
        [](Q4729 *device, void *) { device->stop(); }));
}

// Creates the attributes that are the same for all devices. Each gets its default properties
// before it joins the list, from which Tango builds the attributes of the devices; the objects
// belong to Tango from then on.
void Q4729Class::attribute_factory(std::vector<Tango::Attr *> &attributes)
{
    Tango::Attr *muxOut = new MuxOutAttribute();
    Tango::UserDefaultAttrProp muxOutProperties;
    muxOutProperties.set_label("Mux Out");
    muxOutProperties.set_min_value("0");
    // Channels count from 0, so with sixteen of them the highest valid value is 15.
    muxOutProperties.set_max_value(std::to_string(q4729core::CHANNEL_COUNT - 1).c_str());
    muxOutProperties.set_description("The channel on the multiplexer output");
    muxOut->set_default_properties(muxOutProperties);
    attributes.push_back(muxOut);

    Tango::Attr *lastAnswer = new LastAnswerAttribute();
    Tango::UserDefaultAttrProp lastAnswerProperties;
    lastAnswerProperties.set_description("The module's answer to the device's last exchange");
    lastAnswer->set_default_properties(lastAnswerProperties);
    attributes.push_back(lastAnswer);

    Tango::Attr *setup = new SetupAttribute();
    Tango::UserDefaultAttrProp setupProperties;
    setupProperties.set_description(
        "The setup file's text of the settings the module last reported; invalid while any is "
        "unknown");
    setup->set_default_properties(setupProperties);
    attributes.push_back(setup);

    // The member pointer picks the list: this attribute and the next two differ in the reader they
    // pass.
    Tango::Attr *differences =
        new LinesAttribute("LastDifferences", &Q4729::read_LastDifferences);
    Tango::UserDefaultAttrProp differencesProperties;
    differencesProperties.set_description(
        "The differences the last VerifySetup or VerifySetupText found, one a line; invalid "
        "before one ended well");
    differences->set_default_properties(differencesProperties);
    attributes.push_back(differences);

    Tango::Attr *unconfirmed =
        new LinesAttribute("LastUnconfirmed", &Q4729::read_LastUnconfirmed);
    Tango::UserDefaultAttrProp unconfirmedProperties;
    unconfirmedProperties.set_description(
        "The lines the last ApplySetup or ApplySetupText sent that the module did not confirm; "
        "invalid before one ran");
    unconfirmed->set_default_properties(unconfirmedProperties);
    attributes.push_back(unconfirmed);

    // Compares with the configured reference, whereas LastDifferences above belongs to the setup a
    // client last asked to verify.
    Tango::Attr *reference = new LinesAttribute("Differences", &Q4729::read_Differences);
    Tango::UserDefaultAttrProp referenceProperties;
    referenceProperties.set_description(
        "Where the module differs from the setup of the property ReferenceSetup, one setting a "
        "line, as the module last reported its settings (compared after every read-back, "
        "write and answer); empty when it holds the setup; invalid without ReferenceSetup and "
        "before the first comparison");
    reference->set_default_properties(referenceProperties);
    attributes.push_back(reference);
}

// Works in two passes: all devices are created and listed first, then exported, so no client can
// reach one while others named in the same call are still being built.
void Q4729Class::device_factory(const Tango::DevVarStringArray *names)
{
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        Q4729 *device = new Q4729(this, (*names)[i]);
        device_list.push_back(device);
        // Called after the push, so the device is already in device_list when it runs.
        device->registered();
    }
    // Counts back from the end of device_list, which reaches just the devices added above even if
    // the list held others before. With 2 names and 5 listed devices, i = 1 and 2 give the indexes
    // 4 and 3.
    for (CORBA::ULong i = 1; i <= names->length(); ++i) {
        Q4729 *device = static_cast<Q4729 *>(device_list[device_list.size() - i]);
        // With a real database clients find the device through its entry there. Without one, the
        // device name is given as the CORBA object name, so that clients can address it directly.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

} // namespace Q4729_ns
