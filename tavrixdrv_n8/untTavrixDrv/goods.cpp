// Uploading the goods table to the scale and clearing the scale's goods.
#include "TavrixDrv.h"

bool T_TavrixLBSDrv::DUploadGoods(V8Variant* RetValue, V8Variant*, long) {
    return NotAvailable(u"UploadGoods", RetValue);
}

bool T_TavrixLBSDrv::DClearGoods(V8Variant* RetValue, V8Variant*, long) {
    return NotAvailable(u"ClearGoods", RetValue);
}
