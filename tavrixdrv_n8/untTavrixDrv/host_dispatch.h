// How a class table calls the driver: each entry runs one member handler of the driver object.
#pragma once

#include "TavrixDrv.h"

namespace hostdispatch {

using Handler = bool (T_TavrixLBSDrv::*)(V8Variant*, V8Variant*, long);

template <Handler handler>
bool Dispatch(TV8UserObject& object, V8Variant* RetValue, V8Variant* Params, long ParamCount,
              TV8AddInDefBase*) {
    return (static_cast<T_TavrixLBSDrv&>(object).*handler)(RetValue, Params, ParamCount);
}

}  // namespace hostdispatch
