// The device dialog's checks on 确定: the tool's four refusals in their order, the
// duplicate name refused on add only, and our refusals of text the file cannot hold and
// of slave addresses outside 1..247.
#include "pctool/registry/device_validation.h"

#include "tests/pctool/registry/registry_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceValidation, RefusesInTheDialogsOrder) {
    registrytest::TempFolder folder;
    CDeviceList list;
    list.UseDirectory(folder.path());
    ASSERT_EQ(list.AddDevice(DeviceFields{"板1", "127.0.0.1", "1", 1}), CDeviceList::Change::Done);

    using M = DeviceDialogMode;
    const struct {
        DeviceFields fields;
        M mode;
        const char* expected;
    } cases[] = {
        {{"", "", "", 1}, M::Add, kNameEmpty},
        {{"  ", "x", "1", 1}, M::Add, kNameEmpty}, // blanks are read back as nothing
        {{"n", "", "", 1}, M::Add, kAddressEmpty},
        {{"n", "x", "", 1}, M::Add, kComAddrEmpty},
        {{"板1", "x", "", 1}, M::Add, kComAddrEmpty},
        {{"板1", "x", "1", 1}, M::Add, kNameTaken},
        {{"板1", "x", "1", 1}, M::Edit, ""},
        {{" 板1 ", "x", "1", 1}, M::Add, kNameTaken},
        {{"a\nb", "x", "1", 1}, M::Add, kLineBreak},
        {{"n", "x\r", "1", 1}, M::Edit, kLineBreak},
        {{"n", "x", "1\n", 1}, M::Add, kLineBreak},
        {{"泵房😀", "x", "1", 1}, M::Add, kNameNotGbk},
        {{"n", "\xC3", "1", 2}, M::Add, kAddressNotGbk}, // not even UTF-8
        {{"n", "x", "0", 1}, M::Add, kComAddrRange},
        {{"n", "x", "248", 1}, M::Add, kComAddrRange},
        {{"n", "x", "-1", 1}, M::Add, kComAddrRange},
        {{"n", "x", "1a", 1}, M::Add, kComAddrRange},
        {{"n", "x", "0001", 1}, M::Add, ""},
        {{"n", "x", "000", 1}, M::Add, kComAddrRange},
        {{"n", "x", "+5", 1}, M::Add, kComAddrRange},
        {{"n", "x", "99999999999", 1}, M::Add, kComAddrRange},
        {{"n", "x", "247", 1}, M::Add, ""},
        {{"泵房", "/dev/serial/by-id/usb-x-port0", " 12 ", 2}, M::Add, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidateDeviceFields(c.fields, c.mode, list), c.expected)
            << "name \"" << c.fields.name << "\" address \"" << c.fields.address << "\" comAddr \""
            << c.fields.comAddr << "\"";
    }
}

} // namespace
