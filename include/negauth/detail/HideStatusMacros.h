// Included at the top of a public header that names the statuses <windows.h> also defines as
// macros: a host that included <windows.h> first keeps its macros, set aside here and brought
// back by negauth/detail/RestoreStatusMacros.h at the end of the header. Deliberately without an
// include guard.
#if defined(_WIN32)
#pragma push_macro("SEC_E_OK")
#undef SEC_E_OK
#pragma push_macro("SEC_I_CONTINUE_NEEDED")
#undef SEC_I_CONTINUE_NEEDED
#pragma push_macro("SEC_I_COMPLETE_NEEDED")
#undef SEC_I_COMPLETE_NEEDED
#pragma push_macro("SEC_I_COMPLETE_AND_CONTINUE")
#undef SEC_I_COMPLETE_AND_CONTINUE
#pragma push_macro("SEC_E_INSUFFICIENT_MEMORY")
#undef SEC_E_INSUFFICIENT_MEMORY
#pragma push_macro("E_FAIL")
#undef E_FAIL
#endif
