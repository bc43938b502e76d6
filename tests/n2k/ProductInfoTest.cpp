/*
 * Tests the static lookups between bus address, unique id, serial code and model name.
 * KnownDevices provides a registry for as long as it lives, and the lookups answer from whatever
 * it holds at that moment. Most of the cases turn on telling "not found" from a real answer, since
 * 0 is a valid address: the forms with an output parameter report it by returning false, and the
 * sender instance by -1.
 */
#include "n2k/ProductInfo.h"
#include "support/KnownDevices.h"

#include <gtest/gtest.h>

TEST(ProductInfoTest, WithoutARegistryEveryLookupIsNotFound)
{
    unsigned char address = 77;
    EXPECT_FALSE(ProductInfo::GetAddressFromUniqueId(1234567UL, address));
    EXPECT_EQ(address, 77);
    // These two forms return the address directly, so their 0 can mean either not found or address
    // 0; the forms with an output parameter tell the two apart.
    EXPECT_EQ(ProductInfo::GetAddressFromUniqueId(1234567UL), 0);
    EXPECT_EQ(ProductInfo::GetAddressFromUniqueId(1234567UL, std::string("A1")), 0);
    EXPECT_FALSE(ProductInfo::GetAddressFromUniqueId(1234567UL, std::string("A1"), address));
    EXPECT_EQ(ProductInfo::GetSenderInstanceOfDevice(1234567UL), -1);
    unsigned long uniqueId = 99;
    EXPECT_FALSE(ProductInfo::GetUniqueIdFromAddress(35, uniqueId));
    EXPECT_EQ(uniqueId, 99UL);
    std::string name = "kept";
    EXPECT_FALSE(ProductInfo::GetDeviceNameFromAddress(35, name));
    EXPECT_EQ(name, "kept");
}

TEST(ProductInfoTest, NoSuchDeviceIsToldApartFromADeviceAtAddressZero)
{
    KnownDevices devices;
    devices.Place(35, 1234567UL, "SN-35", "Speedo");

    unsigned char address = 77;
    EXPECT_FALSE(ProductInfo::GetAddressFromUniqueId(7654321UL, address));
    EXPECT_EQ(address, 77);
    EXPECT_EQ(ProductInfo::GetSenderInstanceOfDevice(7654321UL), -1);
    // The serial code belongs to the device at 35, but the id does not: both have to match.
    EXPECT_FALSE(ProductInfo::GetAddressFromUniqueId(7654321UL, std::string("SN-35"), address));

    devices.Place(0, 7654321UL, "SN-0");
    EXPECT_TRUE(ProductInfo::GetAddressFromUniqueId(7654321UL, address));
    EXPECT_EQ(address, 0);
    EXPECT_EQ(ProductInfo::GetSenderInstanceOfDevice(7654321UL), 0);
    address = 77;
    // The address is set back to 77 first, so the 0 below must come from this call.
    EXPECT_TRUE(ProductInfo::GetAddressFromUniqueId(7654321UL, std::string("sn-0"), address));
    EXPECT_EQ(address, 0);
}

TEST(ProductInfoTest, IdZeroIsNeverADevice)
{
    KnownDevices devices;
    // A record without a NAME holds id 0. A search for 0 must not match it, or a source without a
    // configured id would be bound to that device.
    devices.Place(20, 0UL);  // its address claim has not arrived yet
    unsigned char address = 77;
    EXPECT_FALSE(ProductInfo::GetAddressFromUniqueId(0UL, address));
    EXPECT_EQ(address, 77);
    EXPECT_EQ(ProductInfo::GetSenderInstanceOfDevice(0UL), -1);
    EXPECT_FALSE(ProductInfo::GetAddressFromUniqueId(0UL, std::string(), address));
    unsigned long uniqueId = 99;
    EXPECT_FALSE(ProductInfo::GetUniqueIdFromAddress(20, uniqueId));
}

TEST(ProductInfoTest, LookupsTakeTheFirstDeviceInAddressOrder)
{
    KnownDevices devices;
    // 60 is placed before 12, so taking the first device placed would give the wrong answer below.
    devices.Place(60, 42UL, "B", "Depth");
    devices.Place(12, 42UL, "A", "Wind");
    devices.Place(30, 43UL, "", "");

    unsigned char address = 0;
    EXPECT_TRUE(ProductInfo::GetAddressFromUniqueId(42UL, address));
    EXPECT_EQ(address, 12);
    EXPECT_EQ(ProductInfo::GetAddressFromUniqueId(42UL), 12);
    // Two devices share id 42; the serial code picks the second one in address order.
    EXPECT_EQ(ProductInfo::GetAddressFromUniqueId(42UL, std::string("b")), 60);  // serial code case-blind
    EXPECT_EQ(ProductInfo::GetAddressFromUniqueId(42UL, std::string("C")), 0);
    EXPECT_EQ(ProductInfo::GetSenderInstanceOfDevice(43UL), 30);

    unsigned long uniqueId = 0;
    EXPECT_TRUE(ProductInfo::GetUniqueIdFromAddress(60, uniqueId));
    EXPECT_EQ(uniqueId, 42UL);
    std::string name;
    EXPECT_TRUE(ProductInfo::GetDeviceNameFromAddress(12, name));
    EXPECT_EQ(name, "Wind");
    EXPECT_FALSE(ProductInfo::GetDeviceNameFromAddress(30, name));  // no model known
    // The device exists but has no model: the result is false and the earlier "Wind" is replaced
    // by the empty text. Without a registry the output keeps its value.
    EXPECT_EQ(name, "");

    devices.Remove(12);
    EXPECT_TRUE(ProductInfo::GetAddressFromUniqueId(42UL, address));
    EXPECT_EQ(address, 60);
}

TEST(ProductInfoTest, ARegistryThatGoesAwayLeavesNoDevices)
{
    {
        KnownDevices devices;
        devices.Place(35, 1234567UL);
        EXPECT_EQ(ProductInfo::GetSenderInstanceOfDevice(1234567UL), 35);
    }
    // The lookup must notice that the registry has been destroyed and not use its old devices.
    EXPECT_EQ(ProductInfo::GetSenderInstanceOfDevice(1234567UL), -1);
}
