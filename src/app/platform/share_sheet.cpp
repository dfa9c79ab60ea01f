/*
 * Holds one process-wide share sheet, made by the platform factory on first use; setCurrent swaps
 * it, and null restores the platform's.
 */
#include "platform/share_sheet.h"

#include "platform/platform_backends.h"

namespace {

std::unique_ptr<ShareSheet>& slot()
{
    static std::unique_ptr<ShareSheet> sheet = makePlatformShareSheet();
    return sheet;
}

} // namespace

ShareSheet& ShareSheet::current()
{
    return *slot();
}

void ShareSheet::setCurrent(std::unique_ptr<ShareSheet> sheet)
{
    slot() = sheet ? std::move(sheet) : makePlatformShareSheet();
}
