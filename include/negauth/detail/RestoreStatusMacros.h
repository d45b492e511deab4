// The end of what negauth/detail/HideStatusMacros.h began. Deliberately without an include guard.
#if defined(_WIN32)
#pragma pop_macro("SEC_E_OK")
#pragma pop_macro("SEC_I_CONTINUE_NEEDED")
#pragma pop_macro("SEC_I_COMPLETE_NEEDED")
#pragma pop_macro("SEC_I_COMPLETE_AND_CONTINUE")
#pragma pop_macro("SEC_E_INSUFFICIENT_MEMORY")
#pragma pop_macro("E_FAIL")
#endif
