// The secret store on macOS: generic-password items of the login Keychain,
// one per name, under this program's service name. Items are readable only
// once the Mac has been unlocked and never leave this device.
#include "common/secret_store.h"
#include "platform/platform_backends.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

namespace {

// Every query carries this service, so an item of another program with the same account name is
// never matched.
const CFStringRef kService = CFSTR("com.corvane.Corvane");

CFMutableDictionaryRef newDictionary()
{
    // The CFType callbacks retain each key and value put in, which is why itemQuery can release
    // the account string right after setting it.
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Matches the one item of `name`; the caller releases it.
CFMutableDictionaryRef itemQuery(const QString& name)
{
    CFMutableDictionaryRef query = newDictionary();
    CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query, kSecAttrService, kService);
    CFStringRef account = name.toCFString();
    CFDictionarySetValue(query, kSecAttrAccount, account);
    CFRelease(account);
    return query;
}

class KeychainSecretStore final : public SecretStore
{
public:
    std::optional<QString> read(const QString& name) override
    {
        // An invalid name reads as absent, the same as a missing item.
        if (!isValidName(name))
            return std::nullopt;
        CFMutableDictionaryRef query = itemQuery(name);
        // Asking for data with a match limit of one gives a single CFData rather than an array.
        CFDictionarySetValue(query, kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(query, kSecMatchLimit, kSecMatchLimitOne);
        CFTypeRef result = nullptr;
        const OSStatus status = SecItemCopyMatching(query, &result);
        CFRelease(query);
        // Any status but success gives nullopt, so a missing item and a failed read look alike to
        // the caller.
        if (status != errSecSuccess || !result)
            return std::nullopt;
        const QByteArray bytes = QByteArray::fromCFData(static_cast<CFDataRef>(result));
        CFRelease(result);
        return QString::fromUtf8(bytes);
    }

    bool write(const QString& name, const QString& value, QString* problem) override
    {
        if (!isValidName(name)) {
            *problem = QStringLiteral("invalid secret name");
            return false;
        }
        const QByteArray bytes = value.toUtf8();
        CFDataRef data = bytes.toCFData();
        CFMutableDictionaryRef query = itemQuery(name);
        CFMutableDictionaryRef update = newDictionary();
        CFDictionarySetValue(update, kSecValueData, data);
        // Updating first keeps an existing item as it is apart from its data; only
        // errSecItemNotFound leads to adding a new one.
        OSStatus status = SecItemUpdate(query, update);
        if (status == errSecItemNotFound) {
            // The query becomes the new item's attributes: class, service and account, plus the
            // data and an accessibility that is set only when the item is created.
            CFDictionarySetValue(query, kSecValueData, data);
            CFDictionarySetValue(query, kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
            status = SecItemAdd(query, nullptr);
        }
        // Each dictionary and the data are released once on every path; the dictionaries held
        // their own references.
        CFRelease(update);
        CFRelease(query);
        CFRelease(data);
        if (status != errSecSuccess) {
            *problem = QStringLiteral("Keychain error %1").arg(status);
            return false;
        }
        return true;
    }

    void remove(const QString& name) override
    {
        if (!isValidName(name))
            return;
        CFMutableDictionaryRef query = itemQuery(name);
        // The status is ignored: removing a name that has no item is no error.
        SecItemDelete(query);
        CFRelease(query);
    }
};

} // namespace

std::unique_ptr<SecretStore> makePlatformSecretStore()
{
    return std::make_unique<KeychainSecretStore>();
}
