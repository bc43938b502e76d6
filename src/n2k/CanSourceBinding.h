#pragma once

#include "core/SenderIds.h"
#include "n2k/N2KSources.h"

#include <cstdint>
#include <string>

class ConfigManager;
class DatabaseAccess;

// The one rule that binds a configured NMEA 2000 data source to the device it names.
//
// Data from an NMEA 2000 device arrives as sender 13 with the device's present bus
// address as instance; addresses change when devices are added or restarted, so the
// configuration names the device by its unique id (its 64-bit NAME, key "uniqueid" in the
// source's section). Each class keeps, per source, a sender, an instance and a unique id:
// it binds a source when it loads its configuration (Load) and follows the device when
// the registry reports where it sits (Accepts, then Follow for each source, under the
// lock that guards its sources).
//
// A source whose device is not known stays unbound, instance 255 (sender pair 0x0DFF),
// until the device is reported: it never takes the data of whatever sits at address 0.
// The registry reports a device whenever it learns its NAME (an address claim, product
// information, or the devices of earlier runs at start-up), and reports it as having no
// address (CanListener::cNoAddress) when another NAME claims the one it had: the source is
// then unbound until its own NAME is heard at an address, so that nothing another device
// sends from that address is taken for its device's. A source still unbound some time
// after its load is checked once a second (ReportUnbound): a device the registry knows by
// then is reported again, one it does not know gets one line in the event log.
class CanSourceBinding
{
public:
    static constexpr eSenderInstance cUnbound = eInstanceAll;
    static constexpr unsigned short cUnboundPair = 0x0DFF;
    // How many checks (one a second) a source may wait for its device after its load
    // before it is reported as not found: time for the claim and product information the
    // node asks a new address for.
    static constexpr int cUnboundGraceChecks = 30;
    // Rate-limit ids of the lines a source's binding writes.
    static constexpr int cBoundLogId = 0xB430;
    static constexpr int cNotFoundLogId = 0xB431;
    static constexpr int cLeftLogId = 0xB432;

    // A configured id whose high 32 bits are all ones stands for the device whose id has
    // the same low 32 bits; the first report of that device replaces it by the full id.
    static bool IsPartialUniqueId(uint64_t uniqueId);

    // Binds one source from the configuration: uniqueId = "uniqueid" of the section (0 when
    // missing or unreadable); instance = the present address of the device that carries it,
    // or 255 when the id is 0 or no known device carries it (also while no registry exists).
    // A partial id is carried by the first device whose id has its low 32 bits: the source
    // takes that device's full id, which the next check (ReportUnbound) queues under the
    // section's "uniqueid" as Follow does (once, however often the source is loaded). The
    // id may be written in decimal or in hexadecimal ("0xFFFFFFFFD4E5F607").
    // It asks the device registry, which tells its observers under its own lock: call it
    // without holding the lock that your CanDeviceUpdated takes.
    static void Load(ConfigManager& config, const std::string& section, uint64_t& uniqueId,
                     eSenderInstance& instance);
    // The instance of a source that names its device by this unique id (full or partial,
    // as for Load): the present address of the device, or 255 when the id is 0 or no known
    // device carries it. Same locking rule as Load.
    static eSenderInstance AddressOf(uint64_t uniqueId);
    // The same for a source kept as one sender pair (the heel): 0x0D00 + the address, or
    // 0x0DFF when unbound.
    static unsigned short LoadPair(ConfigManager& config, const std::string& section, uint64_t& uniqueId);

    // True when a device report concerns a class whose own source type is ownType: the id
    // is not 0 and the type is Any or ownType.
    static bool Accepts(eSourceType type, unsigned long uniqueId, eSourceType ownType);

    // Applies one device report (id now at address) to one source; true when it matched,
    // and then instance = address. A source of sender 13 matches on its full id; a source
    // with a partial id matches on the low 32 bits whatever its sender, adopts the full
    // id and has it queued under the section's "uniqueid" (written "%lu") so that the
    // configuration holds it once the database is read again: written only while the row
    // still holds the partial id as the source's load read it (one statement), never over
    // an id written since. A report of no address
    // (CanListener::cNoAddress: another NAME claimed the device's) unbinds a matching
    // source, instance = 255, with one line when it was bound; the source waits for its
    // device again (without a second line) and the report that binds it says so.
    static bool Follow(DatabaseAccess* database, const std::string& section, eSenderId sender, uint64_t& uniqueId,
                       eSenderInstance& instance, unsigned long reportedId, unsigned char address);

    // The once-a-second check of the sources that Load left unbound (their device not
    // known) and that no report has bound since. For one whose section still names the
    // device (source CanBus, same "uniqueid") and that has waited cUnboundGraceChecks:
    // when the registry knows the device now, it is reported again to every observer
    // (CanListener::Notify), so a report that crossed the source's load binds it after
    // all; otherwise one line says that the device was not found (once: loaded again with
    // the same id, the source goes on waiting; a new id starts a new wait). It also
    // queues, through the database when one is given, the full ids that loads adopted for
    // partial ones (unless the section names another id by then). Call it without holding
    // any observer's lock.
    static void ReportUnbound(ConfigManager& config, DatabaseAccess* database = nullptr);

    // The sender pair of an NMEA 2000 device at an instance.
    static unsigned short SenderPair(eSenderInstance instance)
    {
        return static_cast<unsigned short>((eSenderCanBus << 8) | instance);
    }
};
