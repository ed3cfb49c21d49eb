// The serial port's settings as texts and as the derived flow control, the queue sizes and the failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "service/readers/CPort.h"

TEST(ComPortTexts, MatchWithoutRegardToCaseAndFallBackToTheDefault)
{
    struct Case {
        std::string text;
        TComBaudRate baud;
        TComDataBits data;
        TComStopBits stop;
        TParityBits parity;
        TFlowControl flow;
    } cases[] = {
        {"", br9600, dbEight, sbOneStopBit, prNone, fcCustom},
        {"x", br9600, dbEight, sbOneStopBit, prNone, fcCustom},
        {" 1", br9600, dbEight, sbOneStopBit, prNone, fcCustom},  // not trimmed
        {"custom", brCustom, dbEight, sbOneStopBit, prNone, fcCustom},
        {"5", br9600, dbFive, sbOneStopBit, prNone, fcCustom},
        {"7", br9600, dbSeven, sbOneStopBit, prNone, fcCustom},
        {"1.5", br9600, dbEight, sbOne5StopBits, prNone, fcCustom},
        {"2", br9600, dbEight, sbTwoStopBits, prNone, fcCustom},
        {"n", br9600, dbEight, sbOneStopBit, prNone, fcNone},
        {"N", br9600, dbEight, sbOneStopBit, prNone, fcNone},
        {"o", br9600, dbEight, sbOneStopBit, prOdd, fcCustom},
        {"E", br9600, dbEight, sbOneStopBit, prEven, fcCustom},
        {"m", br9600, dbEight, sbOneStopBit, prMark, fcCustom},
        {"S", br9600, dbEight, sbOneStopBit, prSpace, fcSoftware},
        {"h", br9600, dbEight, sbOneStopBit, prNone, fcHardware},
        {"C", br9600, dbEight, sbOneStopBit, prNone, fcCustom},
        {"110", br110, dbEight, sbOneStopBit, prNone, fcCustom},
        {"14400", br14400, dbEight, sbOneStopBit, prNone, fcCustom},
        {"256000", br256000, dbEight, sbOneStopBit, prNone, fcCustom},
        {std::string("9600\0", 5), br9600, dbEight, sbOneStopBit, prNone, fcCustom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(TextToBaudRate(c.text), c.baud);
        EXPECT_EQ(TextToDataBits(c.text), c.data);
        EXPECT_EQ(TextToStopBits(c.text), c.stop);
        EXPECT_EQ(TextToParity(c.text), c.parity);
        EXPECT_EQ(TextToFlowControl(c.text), c.flow);
    }
}

TEST(ComPortTexts, EveryValueGivesItsTextBack)
{
    const char* const bauds[] = {"Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
                                 "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
    const std::uint32_t rates[] = {9600,  110,   300,   600,   1200,  2400,   4800,   9600,
                                   14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(BaudRateText(TComBaudRate(i)), bauds[i]);
        EXPECT_EQ(BaudRateValue(TComBaudRate(i)), rates[i]) << bauds[i];
        if (i > 0) {
            EXPECT_EQ(TextToBaudRate(bauds[i]), TComBaudRate(i));
        }
    }
    EXPECT_EQ(DataBitsText(dbFive) + DataBitsText(dbSix) + DataBitsText(dbSeven) + DataBitsText(dbEight), "5678");
    EXPECT_EQ(StopBitsText(sbOneStopBit) + "|" + StopBitsText(sbOne5StopBits) + "|" + StopBitsText(sbTwoStopBits),
              "1|1.5|2");
    EXPECT_EQ(ParityText(prNone) + ParityText(prOdd) + ParityText(prEven) + ParityText(prMark) + ParityText(prSpace),
              "NOEMS");
    EXPECT_EQ(FlowControlText(fcHardware) + FlowControlText(fcSoftware) + FlowControlText(fcNone) +
                  FlowControlText(fcCustom),
              "HSNC");
}

TEST(ComPortTexts, ReaderTypeNames)
{
    EXPECT_EQ(ReaderTypeName(1), "FujitsuD22or25");
    for (int type : {0, 2, 255}) EXPECT_EQ(ReaderTypeName(static_cast<std::uint8_t>(type)), "Generic");
}

TEST(ComPortFlow, DerivedFromRtsCtsAndXonXoff)
{
    struct Case {
        TRTSFlowControl rts;
        bool cts, xonIn, xonOut;
        TDTRFlowControl dtr;
        TFlowControl expected;
    } cases[] = {
        {rtsDisable, false, false, false, dtrDisable, fcNone},
        {rtsDisable, false, false, false, dtrHandshake, fcNone},  // DTR plays no part
        {rtsHandshake, true, false, false, dtrDisable, fcHardware},
        {rtsHandshake, true, false, false, dtrHandshake, fcHardware},
        {rtsHandshake, true, true, false, dtrDisable, fcCustom},
        {rtsHandshake, false, false, false, dtrDisable, fcCustom},
        {rtsDisable, false, true, true, dtrDisable, fcSoftware},
        {rtsDisable, false, true, false, dtrDisable, fcCustom},
        {rtsEnable, false, false, false, dtrDisable, fcCustom},
        {rtsToggle, false, true, true, dtrDisable, fcCustom},
        {rtsDisable, true, false, false, dtrDisable, fcCustom},
    };
    for (const Case& c : cases) {
        TCustomComPort port;
        port.Flow.SetControlRTS(c.rts);
        port.Flow.SetOutCTSFlow(c.cts);
        port.Flow.SetXonXoffIn(c.xonIn);
        port.Flow.SetXonXoffOut(c.xonOut);
        port.Flow.SetControlDTR(c.dtr);
        port.Flow.SetOutDSRFlow(true);  // nor does DSR
        EXPECT_EQ(port.Flow.FlowControl(), c.expected)
            << "rts " << int(c.rts) << " cts " << c.cts << " xon " << c.xonIn << c.xonOut;
    }
}

TEST(ComPortFlow, WritingAFlowControlResetsTheOthersFirst)
{
    for (TFlowControl wanted : {fcHardware, fcSoftware, fcNone}) {
        TCustomComPort port;
        port.Flow.SetControlRTS(rtsToggle);
        port.Flow.SetOutCTSFlow(true);
        port.Flow.SetXonXoffIn(true);
        port.Flow.SetXonXoffOut(false);
        port.Flow.SetControlDTR(dtrEnable);
        port.Flow.SetFlowControl(wanted);
        EXPECT_EQ(port.Flow.FlowControl(), wanted);
        EXPECT_EQ(port.Flow.ControlDTR(), dtrEnable);  // not touched
    }
    TCustomComPort port;
    port.Flow.SetControlRTS(rtsEnable);
    port.Flow.SetFlowControl(fcCustom);  // changes nothing
    EXPECT_EQ(port.Flow.ControlRTS(), rtsEnable);
    EXPECT_EQ(port.Flow.FlowControl(), fcCustom);
}

TEST(ComPortSettings, DefaultsAndOddQueueSizes)
{
    TCustomComPort port;
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_EQ(port.BaudRate(), br9600);
    EXPECT_EQ(port.DataBits(), dbEight);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.ReaderType, 0);
    EXPECT_EQ(port.Parity.Bits(), prNone);
    EXPECT_EQ(port.Flow.XonChar(), 0x11);
    EXPECT_EQ(port.Flow.XoffChar(), 0x13);
    EXPECT_EQ(port.Timeouts.ReadInterval, -1);
    EXPECT_EQ(port.Timeouts.WriteTotalMultiplier, 100);
    EXPECT_EQ(port.Timeouts.WriteTotalConstant, 1000);
    EXPECT_FALSE(port.Connected());
    port.Buffer.SetInputSize(1025);
    port.Buffer.SetOutputSize(2048);
    EXPECT_EQ(port.Buffer.InputSize(), 1024);
    EXPECT_EQ(port.Buffer.OutputSize(), 2048);
}

TEST(ComPortErrors, TextOnlyWithoutASystemError)
{
    const EComPort withSystem(1, 16);
    EXPECT_EQ(withSystem.ErrorCode, 1);
    EXPECT_EQ(withSystem.SystemError, 16);
    EXPECT_STREQ(withSystem.what(), "");
    const EComPort without(4, -1);
    EXPECT_STREQ(without.what(), "Invalid Async parameter");
    EXPECT_EQ(without.SystemError, -1);
    EXPECT_EQ(ComErrorText(7), "SetCommState function failed");
    EXPECT_EQ(ComErrorText(11), "GetCommModemStatus function failed");
}

TEST(ComPortErrors, ReadWriteAndInputCountOfAClosedPortFail)
{
    TCustomComPort port;
    char byte = 0;
    const struct {
        const char* what;
        std::function<void()> call;
        std::int32_t code;
    } cases[] = {
        {"read", [&] { port.Read(&byte, 1); }, 3},
        {"write", [&] { port.Write(&byte, 1); }, 2},
        {"input count", [&] { port.InputCount(); }, 10},
        {"read without a buffer", [&] { port.Read(nullptr, 1); }, 4},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " did not fail";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.ErrorCode, c.code) << c.what;
        }
    }
    port.Close();  // nothing to close: no failure
    EXPECT_FALSE(port.Connected());
}
