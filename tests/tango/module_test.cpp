// The device's module without a server: what it takes from outside
// (properties, typed lines), what it concludes from the module's answers,
// and how its operations run on its worker (one at a time, stopped at the
// next channel, readers never waiting for the line), against the simulated
// module in this process.
#include "Module.h"
#include "Rules.h"

#include "q4729core/SharedLine.h"
#include "q4729core/Text.h"
#include "q4729sim/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace q4729core;
using q4729ds::Failure;
using q4729ds::Lesson;
using q4729ds::Module;
using q4729ds::ModuleConfig;
using q4729ds::ModuleState;

namespace {

// ----------------------------------------------------------------- rules --

TEST(ReadConfig, SaysInWordsWhatIsWrongWithAProperty)
{
    struct Case {
        q4729ds::Properties properties;
        const char *fault; // empty: taken
    };
    const std::string device = "tcp://127.0.0.1:4001";
    const Case cases[] = {
        {{{device}, {}, {}, {}}, ""},
        {{{"/dev/ttyUSB0"}, {"a"}, {"16"}, {"/srv/setups"}}, ""},
        {{{}, {}, {}, {}}, "The property Device is not set: give it a serial device's path"},
        {{{""}, {}, {}, {}}, "The property Device is empty: give it a serial device's path"},
        {{{"NULL"}, {}, {}, {}}, "The property Device is empty"},
        {{{"ttyUSB0"}, {}, {}, {}}, "The property Device is 'ttyUSB0': give it a serial"},
        {{{device, device}, {}, {}, {}}, "The property Device holds 2 values: give it one"},
        {{{"/dev/" + std::string(300, 'x')}, {}, {}, {}},
         "The property Device is 305 bytes long ('/dev/xxx"},
        {{{device}, {"C"}, {}, {}}, "The property Board is 'C': A or B"},
        {{{device}, {""}, {}, {}}, "The property Board is empty: give it A or B"},
        {{{device}, {}, {"17"}, {}}, "The property Address is '17': a module address 0-16"},
        {{{device}, {}, {"3\n"}, {}}, "The property Address is '3\\n'"},
        {{{device}, {}, {}, {"setups"}}, "The property SetupDirectory is 'setups': the absolute"},
        {{{device}, {}, {}, {""}}, "The property SetupDirectory is empty"},
    };
    for (const Case &c : cases) {
        ModuleConfig config;
        std::string fault;
        const bool taken = q4729ds::ReadConfig(c.properties, config, fault);
        const std::string given = c.properties.device.empty() ? "-" : c.properties.device[0];
        EXPECT_EQ(taken, std::string(c.fault).empty()) << given << ": " << fault;
        EXPECT_EQ(fault.find(c.fault), 0u) << given << ": " << fault;
        EXPECT_LT(fault.size(), 400u) << given;
    }
    ModuleConfig config;
    std::string fault;
    ASSERT_TRUE(q4729ds::ReadConfig({{"/dev/ttyUSB0"}, {"A"}, {"3"}, {"/srv/setups"}}, config, fault));
    EXPECT_EQ(config.boardType, BOARD_A);
    EXPECT_EQ(config.address, 3);
    EXPECT_EQ(config.setupDirectory, "/srv/setups");
}

TEST(TypedLine, OneCommandLineOrNothing)
{
    struct Case {
        std::string text;
        const char *why; // empty: taken
    };
    const Case cases[] = {
        {"N3", ""},
        {"  C120", ""},
        {"N0\rM3", "the line holds a carriage return"},
        {"N0\nM3", "the line holds a line feed"},
        {std::string("N1\0C5", 5), "the line holds a NUL"},
        {"N5\r", "the line holds a carriage return"},
        {"\nN5", "the line holds a line feed"},
    };
    for (const Case &c : cases) {
        std::u32string line;
        std::string why;
        EXPECT_EQ(q4729ds::TypedLine(c.text, line, why), std::string(c.why).empty())
            << EscapeBytes(c.text.data(), c.text.size());
        EXPECT_EQ(why.find(c.why), 0u) << why;
    }
}

std::string StatusLine(int channel, int threshold)
{
    char text[128];
    std::snprintf(text, sizeof text,
                  "CH%2d CFth=%3d CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=2 CGT=0 PIn STRdis", channel,
                  threshold);
    return text;
}

TEST(LessonOf, OnlyAnAnswerThatEchoesTheLineTellsAnything)
{
    struct Case {
        const char32_t *line;
        std::string answer; // after the echo of the line (added unless `echo` is false)
        bool echo;
        Lesson::Kind kind;
    };
    const Case cases[] = {
        {U"N5", "\n" + StatusLine(5, 40) + "\r\n", true, Lesson::CHANNEL},
        {U"C40", "\n" + StatusLine(5, 40) + "\r\n", true, Lesson::CHANNEL},
        {U"N5", "\n" + StatusLine(6, 40) + "\r\n", true, Lesson::UNKNOWN}, // another channel
        {U"N5", StatusLine(5, 40) + "\r\n", false, Lesson::UNKNOWN},       // no echo
        {U"N5", "\nCH 5 garbage\r\n", true, Lesson::UNKNOWN},
        {U"N5", "\nCH 5 CFth= 40 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=9 CGT=0 PIn STRdis\r\n", true,
         Lesson::UNKNOWN}, // a coarse gain no module holds
        {U"N5", "", true, Lesson::UNKNOWN}, // the echo alone
        {U"C40", "\nError\r\n", true, Lesson::NOTHING},
        {U"C400", "\nError\r\n", true, Lesson::NOTHING},
        {U"C400", "\nOK\r\n", true, Lesson::UNKNOWN}, // taken, but not read as a command here
        {U"hello", "\nError\r\n", true, Lesson::NOTHING},
        {U"X1", "\nCH0 copied to CH1..CH15\r\n", true, Lesson::EXPORT},
        {U"X1", "", true, Lesson::UNKNOWN},
        {U"M3", "\nModule=3\r\n", true, Lesson::MODULE},
        {U"M3", "", true, Lesson::MODULE}, // no module 3: another may listen all the same
        {U"M3", "\nError\r\n", true, Lesson::NOTHING},
    };
    for (const Case &c : cases) {
        const std::u32string line = c.line;
        std::string sent;
        ASSERT_TRUE(EncodeCommandLine(line, sent));
        const std::string answer = (c.echo ? sent : std::string()) + c.answer;
        const Lesson lesson = q4729ds::LessonOf(BOARD_B, line, sent, answer);
        EXPECT_EQ(lesson.kind, c.kind) << ToUtf8(line) << " " << EscapeBytes(answer.data(), answer.size());
        if (lesson.kind == Lesson::CHANNEL) {
            EXPECT_EQ(lesson.status.cfd_threshold, 40);
        }
    }
}

TEST(Knowledge, ExportCopiesChannelZeroWhereItIsKnown)
{
    q4729ds::Knowledge knowledge;
    Q4729_channel_status status = Q4729_channel_status();
    status.cfd_threshold = 9;
    knowledge.Take(3, status, q4729ds::Knowledge::Clock::now());
    knowledge.Export(); // channel 0 not known: nothing is
    for (bool known : knowledge.Setting(PARAM_CFD_THRESHOLD).known)
        EXPECT_FALSE(known);
    knowledge.Take(0, status, q4729ds::Knowledge::Clock::now());
    knowledge.Export();
    EXPECT_TRUE(knowledge.AllKnown());
    for (int value : knowledge.Setting(PARAM_CFD_THRESHOLD).value)
        EXPECT_EQ(value, 9);
}

TEST(Bounded, TellsHowManyLinesAreLeftOut)
{
    std::vector<std::string> lines(5, "x");
    EXPECT_EQ(q4729ds::Bounded(lines, 5).size(), 5u);
    const std::vector<std::string> cut = q4729ds::Bounded(lines, 3);
    EXPECT_EQ(cut, (std::vector<std::string>{"x", "x", "... and 3 more"}));
}

// ---------------------------------------------------- against a module --

// Waits until `done` holds (checked every 10 ms), at most `most`.
template <typename Condition> bool Eventually(Condition done, std::chrono::milliseconds most)
{
    const auto end = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}


// A simulated module on a loopback port (answering at once; the library
// still paces what it sends, 50 ms a byte) and the device's module on it.
struct Fixture {
    std::unique_ptr<q4729sim::Server> server;
    std::unique_ptr<Module> module;

    explicit Fixture(int address = -1, std::vector<q4729sim::ModuleOnLine> modules = {})
    {
        q4729sim::ServerOptions options;
        options.paced = false;
        options.modules = std::move(modules);
        server = q4729sim::Server::startTcp(options);
        if (!server) {
            ADD_FAILURE() << q4729sim::Server::startError();
            return;
        }
        ModuleConfig config;
        config.device = "tcp://127.0.0.1:" + std::to_string(server->port());
        config.address = address;
        module.reset(new Module(config));
    }
    void SetThreshold(int channel, int value)
    {
        q4729sim::Channel settings = server->channel(channel);
        settings.cfdThreshold = value;
        server->setChannel(channel, settings);
    }
    std::vector<int> Thresholds() const
    {
        const Module::Values values = module->Setting(PARAM_CFD_THRESHOLD);
        return std::vector<int>(values.value.begin(), values.value.end());
    }
    bool AllKnown() const
    {
        for (int p = 0; p < PARAM_COUNT; ++p)
            if (!module->Setting(static_cast<Param>(p)).AllKnown())
                return false;
        return true;
    }
    std::size_t Known(int channel) const
    {
        return module->Setting(PARAM_CFD_THRESHOLD).known[channel] ? 1 : 0;
    }
    std::vector<std::string> Lines() const { return server->receivedLines(); }
};

TEST(ModuleKnowledge, WhatTheDeviceKnowsIsWhatTheModuleSaid)
{
    struct Case {
        const char *name;
        std::vector<std::string> sent; // typed lines after a read-back
        q4729sim::Faults faults;       // while they are sent
        bool allKnown;
        int threshold5; // the known value of channel 5 when all are known
    };
    q4729sim::Faults garbage;
    garbage.statusLine = std::string("CH 5 garbage");
    q4729sim::Faults noEcho;
    noEcho.noEcho = true;
    const Case cases[] = {
        {"a channel's status line", {"N5", "C12"}, {}, true, 12},
        {"X1 copies channel 0", {"X1"}, {}, true, 9},
        {"a line the module refuses", {"C999", "Z1"}, {}, true, 77},
        {"an M line on a device without an address", {"M3"}, {}, false, 0},
        {"an answer that is no status line", {"C12"}, garbage, false, 0},
        {"an answer without the echo", {"N5"}, noEcho, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.module);
        f.SetThreshold(0, 9);
        f.SetThreshold(5, 77);
        f.module->ReadAll();
        ASSERT_TRUE(f.AllKnown());
        f.server->setFaults(c.faults);
        for (const std::string &line : c.sent) {
            try {
                f.module->Send(line);
            } catch (const Failure &) {
                // A failed exchange: what is known tells the rest.
            }
        }
        EXPECT_EQ(f.AllKnown(), c.allKnown);
        if (c.allKnown) {
            EXPECT_EQ(f.Thresholds()[5], c.threshold5);
        }
        std::string setup;
        EXPECT_EQ(f.module->SetupText(setup), c.allKnown);
    }
}

TEST(ModuleKnowledge, AWriteSendsEveryChannelUnknownOrDifferent)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
        f.SetThreshold(channel, channel == 5 ? 77 : 9);
    f.module->ReadAll();
    const std::vector<int> believed = f.Thresholds();
    f.module->Send("X1"); // the module's channel 5 now holds 9
    f.server->clearReceived();
    f.module->WriteSetting(PARAM_CFD_THRESHOLD, believed.data(), believed.size());
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N5", "C77", "N0"}));
    EXPECT_EQ(f.server->channel(5).cfdThreshold, 77);
}

TEST(ModuleKnowledge, ALinkOpenedAgainLeavesNothingKnownAndTheFirstOperationSucceeds)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    f.module->ReadAll();
    const std::vector<int> believed = f.Thresholds();
    // The module behind the port switched off and on (a ser2net server or
    // a module started again): the connection is gone, the settings 0.
    f.SetThreshold(3, 50);
    f.server->hangUp();
    f.server->clearReceived();
    std::vector<int> wanted = believed;
    wanted[3] = 50;
    ASSERT_NO_THROW(f.module->WriteSetting(PARAM_CFD_THRESHOLD, wanted.data(), wanted.size()));
    EXPECT_EQ(f.module->State(), ModuleState::ON);
    // Nothing known after the link was opened again: every channel sent.
    std::size_t selects = 0;
    for (const std::string &line : f.Lines())
        selects += line[0] == 'N' ? 1 : 0;
    EXPECT_EQ(selects, static_cast<std::size_t>(CHANNEL_COUNT) + 1) << ::testing::PrintToString(f.Lines());
    EXPECT_EQ(f.server->channel(3).cfdThreshold, 50);
}

TEST(ModuleKnowledge, AWriteOfWhatTheDeviceBelievesLooksAtTheModuleFirst)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    const std::vector<int> wanted(CHANNEL_COUNT, 20);
    f.module->WriteSetting(PARAM_CFD_THRESHOLD, wanted.data(), wanted.size());
    // Nothing differs: one look at the channel already selected, nothing else.
    f.server->clearReceived();
    f.module->WriteSetting(PARAM_CFD_THRESHOLD, wanted.data(), wanted.size());
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N0"}));
    // Switched off and on, the link kept: the look shows it, every channel is sent.
    q4729sim::Faults cycle;
    cycle.powerCycleAfterMs = 0;
    f.server->setFaults(cycle);
    ASSERT_TRUE(Eventually([&] { return f.server->faults().powerCycleAfterMs < 0; },
                           std::chrono::seconds(2)));
    f.server->clearReceived();
    f.module->WriteSetting(PARAM_CFD_THRESHOLD, wanted.data(), wanted.size());
    EXPECT_EQ(f.Lines().size(), 1u + 2u * CHANNEL_COUNT + 1u);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
        EXPECT_EQ(f.server->channel(channel).cfdThreshold, 20) << channel;
}

TEST(ModuleKnowledge, AModuleGoneInTheMiddleOfAReadBackIsALostLink)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    module.ReadAll();
    const std::shared_ptr<Module::Job> job = module.Start("ReadAll", [&] { module.ReadAll(); });
    f.server->clearReceived();
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 3; }, std::chrono::seconds(5)));
    q4729sim::Faults hangUp;
    hangUp.hangUpAfterCommand = true;
    f.server->setFaults(hangUp);
    ASSERT_TRUE(job->WaitFor(std::chrono::seconds(5)));
    EXPECT_NE(job->Failed().find("the link to the module is lost"), std::string::npos)
        << job->Failed();
    EXPECT_EQ(module.State(), ModuleState::FAULT);
    EXPECT_NE(module.StatusText().find("the link to the module is lost"), std::string::npos);
    EXPECT_EQ(f.Known(0), 0u);
    EXPECT_FALSE(f.AllKnown());
}

TEST(ModuleSend, ALineWithACarriageReturnLineFeedOrNulIsRefusedWithNothingSent)
{
    Fixture f(0, {{0, q4729sim::Variant::B}, {3, q4729sim::Variant::B}});
    ASSERT_TRUE(f.module);
    f.module->Send("N1");
    f.server->clearReceived();
    for (const std::string &line :
         {std::string("N0\rM3"), std::string("N0\nM3"), std::string("N1\0C5", 5)}) {
        EXPECT_THROW(f.module->Send(line), Failure);
        EXPECT_TRUE(f.Lines().empty());
    }
    EXPECT_EQ(f.module->State(), ModuleState::ON);
}

TEST(ModuleSend, ATypedModuleLineIsFollowedByTheDevicesOwnAddress)
{
    Fixture f(0, {{0, q4729sim::Variant::B}, {3, q4729sim::Variant::B}});
    ASSERT_TRUE(f.module);
    f.module->Send("N0");
    f.module->Send("M3");
    f.server->clearReceived();
    f.module->Send("C200");
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"M0", "C200"}));
    EXPECT_EQ(f.server->channelOf(0, 0).cfdThreshold, 200);
    EXPECT_EQ(f.server->channelOf(3, 0).cfdThreshold, 0);
}

TEST(ModuleExport, ARefusedExportFails)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    f.module->ReadAll();
    q4729sim::Faults errors;
    errors.errorAnswers = true;
    f.server->setFaults(errors);
    EXPECT_THROW(f.module->Export(), Failure);
    EXPECT_EQ(f.module->State(), ModuleState::FAULT);
    EXPECT_TRUE(f.AllKnown()); // the module changed nothing
}

// ------------------------------------------------------------ the worker --

TEST(ModuleWorker, OneOperationAtATimeAndStopEndsItAtTheNextChannel)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    const std::shared_ptr<Module::Job> job = module.Start("ReadAll", [&] { module.ReadAll(); });
    EXPECT_EQ(module.State(), ModuleState::RUNNING);
    try {
        module.Start("Export", [&] { module.Export(); });
        FAIL() << "a second operation started";
    } catch (const Failure &failure) {
        EXPECT_NE(std::string(failure.what()).find("ReadAll runs on the device, so Export was not started"),
                  std::string::npos)
            << failure.what();
    }
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 3; }, std::chrono::seconds(5)));
    EXPECT_NE(module.StatusText().find("ReadAll runs (channel"), std::string::npos)
        << module.StatusText();
    EXPECT_EQ(module.Stop(), job);
    EXPECT_TRUE(job->WaitFor(std::chrono::seconds(2)));
    EXPECT_EQ(job->Failed(), StoppedText());
    EXPECT_EQ(module.State(), ModuleState::FAULT);
    const std::vector<std::string> lines = f.Lines();
    EXPECT_LT(lines.size(), 10u);
    EXPECT_EQ(lines.back(), "N0"); // the multiplexer output back where it was
    // The channels read before the stop are known.
    EXPECT_EQ(f.Known(0), 1u);
    EXPECT_EQ(f.Known(15), 0u);
    EXPECT_EQ(module.Stop(), nullptr); // nothing runs
    // The next operation runs.
    const std::shared_ptr<Module::Job> next = module.Start("Export", [&] { module.Export(); });
    EXPECT_TRUE(next->WaitFor(std::chrono::seconds(5)));
    EXPECT_EQ(next->Failed(), "");
    EXPECT_EQ(module.State(), ModuleState::ON);
}

TEST(ModuleWorker, ReadersDoNotWaitForTheLine)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    module.ReadAll();
    // Another program's operation holds the line.
    const std::shared_ptr<SharedLine> line =
        SharedLine::For("tcp://127.0.0.1:" + std::to_string(f.server->port()));
    std::unique_lock<std::timed_mutex> held(line->Mutex());
    const std::shared_ptr<Module::Job> job = module.Start("ReadAll", [&] { module.ReadAll(); });
    ASSERT_TRUE(Eventually([&] { return module.StatusText().find("waiting for the line") != std::string::npos; },
                           std::chrono::seconds(2)))
        << module.StatusText();
    EXPECT_EQ(module.State(), ModuleState::RUNNING);
    EXPECT_TRUE(f.AllKnown());
    EXPECT_EQ(module.LastAnswer().substr(0, 2), "N0");
    std::string setup;
    EXPECT_TRUE(module.SetupText(setup));
    EXPECT_FALSE(job->Done());
    module.Stop();
    EXPECT_TRUE(job->WaitFor(std::chrono::seconds(1)));
    EXPECT_EQ(job->Failed(), StoppedText() + " while it waited for the line");
}

TEST(ModuleWorker, TheModuleGoesOnlyOnceItsOperationEnded)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    Module *module = f.module.get();
    const std::shared_ptr<Module::Job> job = module->Start("ReadAll", [module] { module->ReadAll(); });
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 2; }, std::chrono::seconds(5)));
    f.module.reset(); // stops the read-back and waits for it
    EXPECT_TRUE(job->Done());
    EXPECT_EQ(job->Failed(), StoppedText());
    EXPECT_LT(f.Lines().size(), 8u);
}

} // namespace
