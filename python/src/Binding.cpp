// q4729._q4729: the extension under the q4729 package. It hands the
// package's Python parts the line operations (LineOperations.h), the
// parameter table, the core's parsers of names, and the simulated module,
// as plain values (ints, strings, tuples, dicts); the records, enums and
// objects a script sees are made in Python from them.
//
// Every exchange runs with the interpreter's lock released, so that other
// threads go on meanwhile. A long operation asks before each line or
// channel whether a signal came (it takes the lock for that moment); a
// Ctrl-C ends it there, and its KeyboardInterrupt is raised once the
// operation has ended. Failures become the exceptions of q4729._errors.
#include "LineOperations.h"

#include "q4729core/Names.h"
#include "q4729core/Parameters.h"
#include "q4729core/Text.h"
#include "q4729sim/Simulator.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace q4729core;
using q4729py::Cause;
using q4729py::Failure;
using q4729py::LineState;
using q4729py::Target;

namespace {

// ------------------------------------------------------------ failures --

const char *CauseName(Cause cause)
{
    // No default case, so a compiler that warns about unhandled enumerators points at a cause
    // added without a name. EXCHANGE leaves the switch and shares the final return, which also
    // gives a value outside the enum a name.
    switch (cause) {
    case Cause::OPEN: return "open";
    case Cause::NO_ANSWER: return "no_answer";
    case Cause::REFUSED: return "refused";
    case Cause::UNREADABLE: return "unreadable";
    case Cause::OTHER_VARIANT: return "other_variant";
    case Cause::LINK_LOST: return "link_lost";
    case Cause::LOCK_HELD: return "lock_held";
    case Cause::MISMATCH: return "mismatch";
    case Cause::SETUP: return "setup";
    case Cause::VALUE: return "value";
    case Cause::STOPPED: return "stopped";
    case Cause::EXCHANGE: break;
    }
    return "exchange";
}

// Names the board in failure fields: BOARD_A gives "A", any other number "B". VariantOf splits the
// numbers the same way for the simulator, so the two have to change together.
const char *VariantLetter(int boardType) { return boardType == BOARD_A ? "A" : "B"; }

// Python sees None, not an empty string, for a text the core left empty, so a script can test
// whether a device, line or answer is known at all.
py::object NoneIfEmpty(const std::string &text)
{
    return text.empty() ? py::none() : py::object(py::str(text));
}

// The core marks "not known" with a negative number, Python with None. Zero is a real module or
// channel number and passes through: -1 becomes None, 0 stays 0.
py::object NoneIfNegative(int value) { return value < 0 ? py::none() : py::object(py::int_(value)); }

// One dict shape for an unconfirmed line, used both by ApplyFields and by RaiseFailure, so the
// Python side can read the two alike. Only module and channel can become None here; the line
// number is passed as it is.
py::dict UnconfirmedFields(const q4729py::Unconfirmed &line)
{
    py::dict fields;
    fields["module"] = NoneIfNegative(line.module);
    fields["line_number"] = line.lineNumber;
    fields["line"] = line.line;
    fields["channel"] = NoneIfNegative(line.channel);
    fields["what"] = line.what;
    fields["refused"] = line.refused;
    fields["text"] = line.text;
    fields["sent"] = line.sent;
    return fields;
}

// How far an apply went (q4729._records.ApplyOutcome makes the record).
py::dict ApplyFields(const q4729py::ApplyReport &report)
{
    // Each line becomes a pair of its number in the setup and its text, in the order of the
    // report.
    py::list lines;
    for (const q4729py::SetupLine &line : report.lines)
        lines.append(py::make_tuple(line.lineNumber, line.line));
    py::list unconfirmed;
    for (const q4729py::Unconfirmed &line : report.unconfirmed)
        unconfirmed.append(UnconfirmedFields(line));
    py::dict fields;
    fields["lines"] = lines;
    fields["unconfirmed"] = unconfirmed;
    fields["ended"] = report.ended;
    fields["end_line_number"] = report.endLineNumber;
    fields["end_line_sent"] = report.endLineSent;
    return fields;
}

// Sets the Python exception of a failure (q4729._errors makes it) and
// leaves by error_already_set, as pybind11 expects.
[[noreturn]] void RaiseFailure(int board, const Failure &failure)
{
    // The keys below are what the Python side receives in one dict. Most are set on every failure,
    // with None or an empty list for what is not known; "variant" and "apply" are left out
    // altogether when there is nothing to say, so their presence is itself information.
    py::dict fields;
    fields["device"] = NoneIfEmpty(failure.device);
    fields["module"] = NoneIfNegative(failure.module);
    fields["line"] = NoneIfEmpty(failure.line);
    fields["answer"] = NoneIfEmpty(failure.answer);
    if (failure.otherVariant >= 0)
        fields["variant"] = VariantLetter(failure.otherVariant);
    // The board is needed here because SettingName takes it along with the parameter: a mismatch
    // itself carries just the parameter, and the name a script sees is looked up for the board in
    // use.
    py::list mismatches;
    for (const q4729py::Mismatch &m : failure.mismatches) {
        py::dict item;
        item["board"] = VariantLetter(board);
        item["channel"] = m.channel;
        item["setting"] = q4729py::SettingName(board, m.param);
        item["written"] = m.written;
        item["read"] = m.read;
        item["line"] = m.line;
        item["answer"] = m.answer;
        item["text"] = m.text;
        mismatches.append(item);
    }
    fields["mismatches"] = mismatches;
    py::list unconfirmed;
    for (const q4729py::Unconfirmed &line : failure.unconfirmed)
        unconfirmed.append(UnconfirmedFields(line));
    fields["unconfirmed"] = unconfirmed;
    // An apply that failed part of the way still tells how far it went, in the same dict that a
    // completed apply returns.
    if (failure.apply)
        fields["apply"] = ApplyFields(*failure.apply);
    // The exception is built by Python code from the cause's name, the message and the fields.
    // Should the import or the call itself raise, that exception leaves from here in place of the
    // failure's own.
    py::object make = py::module_::import("q4729._errors").attr("_make");
    py::object error = make(CauseName(failure.cause), failure.message, fields);
    // _make returns a finished exception object, so its own type is passed along with it.
    // PyErr_SetObject takes its own references, and the local ones can go when the throw unwinds.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// ------------------------------------------------------------- signals --

// A stop request that looks for signals: it takes the interpreter's lock
// for a moment and lets Python run its handlers. The exception a handler
// raised (KeyboardInterrupt for Ctrl-C) is kept until the operation ends.
class SignalStop
{
public:
    SignalStop() = default;
    // Not copyable: a copy would give up the same three references a second time, and the request
    // handed out keeps a pointer to this very object.
    SignalStop(const SignalStop &) = delete;
    SignalStop &operator=(const SignalStop &) = delete;
    ~SignalStop()
    {
        // Only left when something else than a failure ended the call;
        // the lock is held again here.
        Py_XDECREF(m_type);
        Py_XDECREF(m_value);
        Py_XDECREF(m_traceback);
    }

    // The returned function holds `this`, so the SignalStop must outlive every use of it. Run sees
    // to that by declaring it before the call that receives the request.
    StopRequest Request()
    {
        return [this] {
            // Once stopped, the answer stays true without taking the lock or looking for signals
            // again, so a second Ctrl-C cannot overwrite the exception already kept.
            if (m_stopped)
                return true;
            py::gil_scoped_acquire lock;
            // Python runs signal handlers in its main thread only; in another thread this returns
            // 0 and the operation goes on. A handler that returns normally gives 0 as well, so
            // only one that raises stops the operation.
            if (PyErr_CheckSignals() != 0) {
                // Fetching takes the exception out of the interpreter and hands its references to
                // this object. Left pending, it would still be set while the operation winds down
                // and other Python calls are made.
                PyErr_Fetch(&m_type, &m_value, &m_traceback);
                m_stopped = true;
            }
            return m_stopped;
        };
    }

    // With the lock held: the handler's exception raised, when one came.
    void RaiseIfStopped()
    {
        if (!m_stopped)
            return;
        // PyErr_Restore takes over the three references. They are cleared right after it so that
        // the destructor, which runs as the throw unwinds, does not give them up again.
        PyErr_Restore(m_type, m_value, m_traceback);
        m_type = m_value = m_traceback = nullptr;
        throw py::error_already_set();
    }

private:
    bool m_stopped = false; // read and written by the calling thread only
    PyObject *m_type = nullptr;
    PyObject *m_value = nullptr;
    PyObject *m_traceback = nullptr;
};

// Runs one operation with the lock released; its failure (or the signal
// that stopped it) raised once it has ended.
template <typename Call> auto Run(int board, Call call)
{
    using Result = decltype(call(StopRequest()));
    // Declared outside the block that releases the lock, so that it is destroyed after the lock is
    // back, also when an exception other than Failure passes through: its destructor touches
    // Python reference counts.
    SignalStop stop;
    // An optional cannot hold void, so operations without a result return a dummy true from their
    // lambda.
    std::optional<Result> result;
    std::optional<Failure> failure;
    {
        // From here to the end of the block no Python object may be touched. The callers therefore
        // turn their arguments into plain C++ values before Run and build Python results after it.
        py::gil_scoped_release release;
        try {
            result.emplace(call(stop.Request()));
        } catch (const Failure &f) {
            // Only copied here, since making the Python exception needs the lock, which comes back
            // at the end of this block.
            failure.emplace(f);
        }
    }
    // The signal goes first: an operation that was stopped may also have thrown a Failure about
    // being stopped, and the script should see its KeyboardInterrupt. It is raised even if the
    // operation finished after the signal was noticed; the result is then dropped.
    stop.RaiseIfStopped();
    if (failure)
        RaiseFailure(board, *failure);
    // Reached only when the call returned normally, so the result is filled.
    return std::move(*result);
}

// The position in the tuple is the number of the Param, the same number that parameter_table gives
// as "index" and that write takes for a setting. Python can thus pair values and names without a
// further table.
py::tuple Values(const Q4729_channel_status &status)
{
    py::tuple values(static_cast<std::size_t>(PARAM_COUNT));
    for (int p = 0; p < PARAM_COUNT; ++p)
        values[p] = StatusValue(status, static_cast<Param>(p));
    return values;
}

// Collects the three numbers that the line operations take from Python into one value, so each
// binding names its module in the same way.
Target TargetOf(int board, int address, int muxOut)
{
    Target target;
    target.board = board;
    target.address = address;
    target.muxOut = muxOut;
    return target;
}

// (channel, values) of each channel read.
py::list ReadValues(const std::vector<ChannelState> &states)
{
    py::list out;
    for (const ChannelState &state : states)
        out.append(py::make_tuple(state.channel, Values(state.status)));
    return out;
}

// Called inside the operation, with the lock released, hence the plain C++ strings. The name is
// used for a text only; for a file, `bytes` holds the path.
q4729core::SetupSource SourceOf(const Target &target, bool isText, const std::string &name,
                                const std::string &bytes)
{
    return isText ? q4729py::TextSource(name, bytes, target) : q4729py::FileSource(bytes, target);
}

// ----------------------------------------------------------- simulator --

// The fault switches by their Python names.
q4729sim::Faults FaultsOf(const py::dict &switches)
{
    // Starts from the defaults, not from the faults now in force: a switch the dict does not name
    // is off afterwards.
    q4729sim::Faults faults;
    for (const auto &item : switches) {
        const std::string name = py::cast<std::string>(item.first);
        const py::handle value = item.second;
        if (name == "silent")
            faults.silent = py::cast<bool>(value);
        else if (name == "error_answers")
            faults.errorAnswers = py::cast<bool>(value);
        else if (name == "no_echo")
            faults.noEcho = py::cast<bool>(value);
        else if (name == "no_line_feed")
            faults.noLineFeed = py::cast<bool>(value);
        else if (name == "garbage")
            faults.garbage = py::cast<bool>(value);
        else if (name == "nul_bytes")
            faults.nulBytes = py::cast<bool>(value);
        else if (name == "pause_ms")
            faults.pauseMs = py::cast<int>(value);
        else if (name == "mismatch")
            faults.mismatchOffset = py::cast<int>(value);
        else if (name == "hang_up_after_command")
            faults.hangUpAfterCommand = py::cast<bool>(value);
        else if (name == "fail_channel_select")
            faults.failChannelSelect = value.is_none() ? -1 : py::cast<int>(value);
        else if (name == "pause_after_echo_ms")
            faults.pauseAfterEchoMs = py::cast<int>(value);
        else if (name == "trickle_ms")
            faults.trickleMs = py::cast<int>(value);
        else if (name == "status_line") {
            // None takes the made-up status line away, while an empty string is still a status
            // line that is set.
            if (value.is_none())
                faults.statusLine.reset();
            else
                faults.statusLine = py::cast<std::string>(value);
        } else if (name == "noise")
            faults.noise = py::cast<bool>(value);
        else if (name == "power_cycle_after") {
            // None stands for "no power cycle" and becomes -1, which the check lets through. The
            // check is written as a negation so that NaN, for which every comparison is false, is
            // refused too. 1.5 seconds become 1500 ms, and the upper limit of 86400 gives 86400000
            // ms, which still fits an int.
            const double seconds = value.is_none() ? -1.0 : py::cast<double>(value);
            if (!(seconds >= 0.0 || seconds == -1.0) || seconds > 86400.0)
                throw py::value_error("power_cycle_after takes 0 to 86400 seconds");
            faults.powerCycleAfterMs = seconds < 0 ? -1 : static_cast<int>(std::lround(seconds * 1000));
        } else
            throw py::type_error("no fault switch '" + name + "'");
    }
    return faults;
}

// The reverse of FaultsOf: only what differs from the defaults is listed, so a module without
// faults gives an empty dict, and the dict can be handed back to set_faults. 1500 ms come out as
// 1.5 seconds.
py::dict SwitchesOf(const q4729sim::Faults &faults)
{
    py::dict switches;
    const q4729sim::Faults off;
    if (faults.silent) switches["silent"] = true;
    if (faults.errorAnswers) switches["error_answers"] = true;
    if (faults.noEcho) switches["no_echo"] = true;
    if (faults.noLineFeed) switches["no_line_feed"] = true;
    if (faults.garbage) switches["garbage"] = true;
    if (faults.nulBytes) switches["nul_bytes"] = true;
    if (faults.pauseMs != off.pauseMs) switches["pause_ms"] = faults.pauseMs;
    if (faults.mismatchOffset != off.mismatchOffset) switches["mismatch"] = faults.mismatchOffset;
    if (faults.hangUpAfterCommand) switches["hang_up_after_command"] = true;
    if (faults.failChannelSelect >= 0) switches["fail_channel_select"] = faults.failChannelSelect;
    if (faults.pauseAfterEchoMs != off.pauseAfterEchoMs)
        switches["pause_after_echo_ms"] = faults.pauseAfterEchoMs;
    if (faults.trickleMs != off.trickleMs) switches["trickle_ms"] = faults.trickleMs;
    if (faults.statusLine) switches["status_line"] = *faults.statusLine;
    if (faults.noise) switches["noise"] = true;
    if (faults.powerCycleAfterMs >= 0)
        switches["power_cycle_after"] = faults.powerCycleAfterMs / 1000.0;
    return switches;
}

q4729sim::Channel SimChannelOf(const std::vector<int> &values)
{
    // Checked before any element is read, as the lookups below do not check their index.
    if (values.size() != PARAM_COUNT)
        throw py::value_error("a channel has nine settings");
    q4729sim::Channel c;
    c.cfdThreshold = values[PARAM_CFD_THRESHOLD];
    c.cfdWidth = values[PARAM_CFD_WIDTH];
    c.poleZero = values[PARAM_POLE_ZERO];
    c.fineGain = values[PARAM_FINE_GAIN];
    c.shapingTime = values[PARAM_SHAPING_TIME];
    c.coarseGain = values[PARAM_COARSE_GAIN];
    c.gainOfTiming = values[PARAM_COARSE_GAIN_TIMING];
    c.inputNegative = values[PARAM_INPUT_POLARITY];
    c.outputFlag = values[PARAM_OUTPUT];
    return c;
}

// The order is spelled out here, while SimChannelOf looks each value up by its Param number. The
// two must agree, or a tuple read with channel and given back to set_channel would land in the
// wrong settings.
py::tuple ValuesOf(const q4729sim::Channel &c)
{
    return py::make_tuple(c.cfdThreshold, c.cfdWidth, c.poleZero, c.fineGain, c.shapingTime,
                          c.coarseGain, c.gainOfTiming, c.inputNegative, c.outputFlag);
}

// The same split as in VariantLetter: every number but BOARD_A means variant B.
q4729sim::Variant VariantOf(int board) { return board == BOARD_A ? q4729sim::Variant::A : q4729sim::Variant::B; }

// The simulated module served from a thread of this process.
class Simulator
{
public:
    Simulator(int board, const std::vector<std::pair<int, int>> &modules, bool tcp, bool paced,
              const py::dict &switches)
    {
        // The options are complete before the server starts. A wrong address or fault switch
        // therefore raises with no server running yet.
        q4729sim::ServerOptions options;
        options.variant = VariantOf(board);
        for (const auto &module : modules) {
            // The module list is checked against the core's own highest address, and the message
            // takes its range from the core as well. Each module carries its own board, so both
            // variants can share one line.
            if (module.first < 0 || module.first > MAX_MODULE_ADDRESS)
                throw py::value_error("module address " + std::to_string(module.first) +
                                      " is no address " + AddressRangeText());
            options.modules.push_back(q4729sim::ModuleOnLine{module.first, VariantOf(module.second)});
        }
        options.paced = paced;
        options.faults = FaultsOf(switches);
        m_server = tcp ? q4729sim::Server::startTcp(options) : q4729sim::Server::startPty(options);
        // A start that fails gives a null pointer, not an exception; the reason is fetched
        // separately. Python receives it as a RuntimeError.
        if (!m_server)
            throw std::runtime_error("the simulated module could not start: " +
                                     q4729sim::Server::startError());
        m_tcp = tcp;
    }

    // Every use of the running server goes through here, so a call after stop raises a
    // RuntimeError in Python in place of following a null pointer. Running looks at the pointer
    // itself and can be asked at any time.
    q4729sim::Server &Server()
    {
        if (!m_server)
            throw std::runtime_error("the simulated module is stopped");
        return *m_server;
    }

    std::string Device()
    {
        // The text a script opens the simulated module by: a socket address with the server's
        // port, or the name of the pseudo terminal. It asks the server, so it too raises once the
        // module is stopped.
        return m_tcp ? "tcp://127.0.0.1:" + std::to_string(Server().port()) : Server().deviceName();
    }

    void Stop()
    {
        // Its thread needs no Python: let the others run while it ends.
        std::unique_ptr<q4729sim::Server> server = std::move(m_server);
        // The server has left m_server before the lock is let go, so another Python thread already
        // finds the module stopped while its thread is still ending. A second stop moves a null
        // pointer and does nothing.
        py::gil_scoped_release release;
        server.reset();
    }

    bool Running() const { return m_server != nullptr; }

private:
    std::unique_ptr<q4729sim::Server> m_server;
    bool m_tcp = false;
};

} // namespace

PYBIND11_MODULE(_q4729, m)
{
    // The constants below come from the core, so that the Python package need not repeat their
    // values.
    m.doc() = "The Q4729 control core for Python (internal: use the q4729 package).";
    m.attr("VERSION") = Q4729_VERSION;
    m.attr("SDK_REVISION") = Q4729_SW_rev();
    m.attr("CHANNEL_COUNT") = CHANNEL_COUNT;
    m.attr("MAX_MODULE_ADDRESS") = MAX_MODULE_ADDRESS;
    m.attr("BOARD_A") = BOARD_A;
    m.attr("BOARD_B") = BOARD_B;
    m.attr("PROGRAM") = q4729py::ProgramName();

    m.def("parameter_table", [](int board) {
        py::list table;
        for (const ParamInfo &info : ParamTable(board)) {
            py::dict row;
            row["name"] = q4729py::SettingName(board, info.param);
            row["index"] = static_cast<int>(info.param);
            row["letter"] = info.letter;
            row["label"] = info.label;
            row["minimum"] = info.minValue;
            row["maximum"] = info.maxValue;
            // A null first item marks a setting with a plain range of numbers, whose choices are
            // None. Otherwise the setting has two named choices, handed over as a pair.
            row["choices"] = info.items[0] != nullptr
                                 ? py::object(py::make_tuple(info.items[0], info.items[1]))
                                 : py::none();
            table.append(row);
        }
        return table;
    });
    m.def("setup_order", [] {
        // The settings as numbers in the order the core gives; each is an "index" of
        // parameter_table.
        std::vector<int> order;
        for (Param param : SetupOrder())
            order.push_back(static_cast<int>(param));
        return order;
    });
    // A text that names no board gives None and not an exception. The return type is written out
    // because the two returns differ in type.
    m.def("parse_board", [](const std::string &text) -> py::object {
        int board = -1;
        if (!ParseBoard(text, board))
            return py::none();
        return py::int_(board);
    });
    m.def("board_name", [](int board) { return std::string(BoardName(board)); });
    m.def("parse_channels", [](const std::string &text) {
        std::vector<int> channels;
        std::string why;
        // The parser's own explanation becomes the text of the ValueError.
        if (!ParseChannelList(text, channels, why))
            throw py::value_error(why);
        return channels;
    });
    m.def("channel_range_text", [] { return ChannelRangeText(); });
    m.def("address_range_text", [] { return AddressRangeText(); });

    // The holder is a shared_ptr, so C++ code can own a line together with the Python object.
    // Python's constructor goes through LineState::For.
    py::class_<LineState, std::shared_ptr<LineState>>(m, "LineState")
        .def(py::init(&LineState::For))
        .def_property_readonly("device", &LineState::Device)
        .def_property_readonly("is_open", &LineState::IsOpen)
        .def_property_readonly("opening", &LineState::Opening)
        .def("hold", [](LineState &line, int board) {
            // The stop request is ignored here, as in select_channel, export and send: no signal
            // is looked for during the call, and Python handles a pending one after it has
            // returned.
            Run(board, [&](const StopRequest &) { line.Hold(board); return true; });
        })
        .def("release", [](LineState &line, bool held) {
            // Does without Run, as there is no board to name in a failure and nothing to stop; it
            // lets other threads go on in the same way.
            py::gil_scoped_release release;
            line.Release(held);
        })
        .def("read", [](LineState &line, int board, int address, int muxOut,
                        const std::vector<int> &channels) {
            const Target target = TargetOf(board, address, muxOut);
            const std::vector<ChannelState> states = Run(board, [&](const StopRequest &stop) {
                return line.Read(target, channels, stop);
            });
            return ReadValues(states);
        })
        .def("write", [](LineState &line, int board, int address, int muxOut,
                         const std::vector<std::pair<int, std::vector<std::pair<int, int>>>> &writes) {
            const Target target = TargetOf(board, address, muxOut);
            // The whole plan is built and checked before the line is used, so a setting number out
            // of range raises a ValueError with nothing written. The steps keep the order given:
            // (3, [(0, 120), (1, 5)]) sets parameter 0 of channel 3 to 120 and then parameter 1 to
            // 5.
            std::vector<q4729py::ChannelWrite> plan;
            for (const auto &write : writes) {
                q4729py::ChannelWrite channel{write.first, {}};
                for (const auto &step : write.second) {
                    if (step.first < 0 || step.first >= PARAM_COUNT)
                        throw py::value_error("no setting " + std::to_string(step.first));
                    channel.steps.push_back(WriteStep{static_cast<Param>(step.first), step.second});
                }
                plan.push_back(channel);
            }
            Run(board, [&](const StopRequest &stop) {
                line.Write(target, plan, stop);
                return true;
            });
        })
        .def("select_channel", [](LineState &line, int board, int address, int muxOut, int channel) {
            const Target target = TargetOf(board, address, muxOut);
            Run(board, [&](const StopRequest &) {
                line.SelectChannel(target, channel);
                return true;
            });
        })
        .def("export", [](LineState &line, int board, int address, int muxOut) {
            const Target target = TargetOf(board, address, muxOut);
            Run(board, [&](const StopRequest &) {
                line.Export(target);
                return true;
            });
        })
        .def("send", [](LineState &line, int board, int address, int muxOut, const std::string &text) {
            const Target target = TargetOf(board, address, muxOut);
            const q4729py::SendResult result = Run(board, [&](const StopRequest &) {
                return line.Send(target, text);
            });
            // A negative channel in the result becomes None.
            return py::make_tuple(result.answer, NoneIfNegative(result.channel));
        })
        // Both give the channels they read as read gives them.
        .def("setup_text", [](LineState &line, int board, int address, int muxOut) {
            const Target target = TargetOf(board, address, muxOut);
            // Filled by the operation while it composes the text, so the text and the values
            // handed back stem from the same call.
            std::vector<ChannelState> read;
            const std::string text = Run(board, [&](const StopRequest &stop) {
                return line.SetupText(target, stop, &read);
            });
            return py::make_tuple(text, ReadValues(read));
        })
        .def("save", [](LineState &line, int board, int address, int muxOut, const std::string &path) {
            const Target target = TargetOf(board, address, muxOut);
            std::vector<ChannelState> read;
            Run(board, [&](const StopRequest &stop) {
                line.Save(target, path, stop, &read);
                return true;
            });
            return ReadValues(read);
        })
        // `source` is a path, or with is_text the setup's bytes (named `name`).
        .def("apply", [](LineState &line, int board, int address, int muxOut, bool isText,
                         const std::string &name, const py::bytes &source) {
            const Target target = TargetOf(board, address, muxOut);
            // Copied into a C++ string while the lock is held, since the bytes object may not be
            // touched once Run has released it. Bytes also keep a path or a setup free of any text
            // decoding.
            const std::string bytes = source;
            const q4729py::ApplyReport report = Run(board, [&](const StopRequest &stop) {
                return line.Apply(target, SourceOf(target, isText, name, bytes), stop);
            });
            return ApplyFields(report);
        })
        .def("verify", [](LineState &line, int board, int address, int muxOut, bool isText,
                          const std::string &name, const py::bytes &source) {
            const Target target = TargetOf(board, address, muxOut);
            const std::string bytes = source;
            // Differences are returned as a list and not raised; an exception means that the
            // comparison itself failed.
            const std::vector<q4729py::Finding> findings = Run(board, [&](const StopRequest &stop) {
                return line.Verify(target, SourceOf(target, isText, name, bytes), stop);
            });
            py::list out;
            for (const q4729py::Finding &finding : findings) {
                py::dict item;
                item["refused_line"] = finding.refusedLine;
                item["module"] = NoneIfNegative(finding.module);
                item["line_number"] = finding.lineNumber;
                item["line"] = finding.line;
                item["text"] = finding.text;
                // The two kinds of finding carry different keys: a line that was refused has
                // "what", a differing value has its channel, setting and both values.
                // "refused_line" tells the reader which to expect.
                if (finding.refusedLine) {
                    item["what"] = finding.what;
                } else {
                    item["channel"] = finding.channel;
                    item["setting"] = q4729py::SettingName(board, finding.param);
                    item["file_value"] = finding.fileValue;
                    item["module_value"] = finding.moduleValue;
                }
                out.append(item);
            }
            return out;
        });

    py::class_<Simulator>(m, "Simulator")
        .def(py::init<int, const std::vector<std::pair<int, int>> &, bool, bool, const py::dict &>())
        .def_property_readonly("device", &Simulator::Device)
        .def_property_readonly("port", [](Simulator &s) { return s.Server().port(); })
        .def_property_readonly("running", &Simulator::Running)
        .def("stop", &Simulator::Stop)
        .def("received_lines", [](Simulator &s) {
            std::vector<std::string> lines;
            for (const std::string &line : s.Server().receivedLines())
                lines.push_back(Latin1ToUtf8(line));
            return lines;
        })
        .def("received_text", [](Simulator &s) { return Latin1ToUtf8(s.Server().receivedText()); })
        .def("clear_received", [](Simulator &s) { s.Server().clearReceived(); })
        .def("faults", [](Simulator &s) { return SwitchesOf(s.Server().faults()); })
        .def("set_faults", [](Simulator &s, const py::dict &switches) {
            // Replaces the whole set: after {"silent": True}, a call with {"noise": True} leaves
            // noise on and silent off. An unknown name or a wrong value raises before the server
            // is given anything.
            s.Server().setFaults(FaultsOf(switches));
        })
        .def("channel", [](Simulator &s, int address, int index) {
            // Checked here so that Python gets an IndexError. A negative index is refused too and
            // does not count from the end as in a Python list.
            if (index < 0 || index >= CHANNEL_COUNT)
                throw py::index_error("no channel " + std::to_string(index));
            return ValuesOf(address < 0 ? s.Server().channel(index)
                                        : s.Server().channelOf(address, index));
        })
        .def("set_channel", [](Simulator &s, int address, int index, const std::vector<int> &values) {
            if (index < 0 || index >= CHANNEL_COUNT)
                throw py::index_error("no channel " + std::to_string(index));
            // As in channel, a negative address means the server's call that takes no address; any
            // other picks the module by its address. A list of the wrong length raises in
            // SimChannelOf, before the server changes anything.
            if (address < 0)
                s.Server().setChannel(index, SimChannelOf(values));
            else
                s.Server().setChannelOf(address, index, SimChannelOf(values));
        })
        .def("hang_up", [](Simulator &s) { s.Server().hangUp(); });
}
