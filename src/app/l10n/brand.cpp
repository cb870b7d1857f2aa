/*
 * Looks both texts up on each call, so language changes take effect.
 */
#include "app/l10n/brand.h"

#include "app/l10n/l10n.h"

namespace tarn::app::Brand {

QString name()
{
    return L10n::text("brand.name");
}

QString windowTitle()
{
    return L10n::text("brand.windowTitle");
}

} // namespace tarn::app::Brand
