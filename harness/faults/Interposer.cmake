# negauth_interpose_seam(target): links the seam interposer (SeamInterposer.h) and the counted
# heap (AllocationFaults.h) into `target`, which must link the real backend's objects statically.
# Each name is a seam function's mangled name; SeamInterposer.cpp defines its wrapper.
set(NEGAUTH_INTERPOSED_SEAM
  _ZN7negauth8platform25AcquireCredentialsHandleWEPKDsS2_jPvS3_S3_S3_PNS0_9SecHandleEPNS0_9TimeStampE
  _ZN7negauth8platform21AcceptSecurityContextEPNS0_9SecHandleES2_PNS0_13SecBufferDescEjjS2_S4_PjPNS0_9TimeStampE
  _ZN7negauth8platform26InitializeSecurityContextWEPNS0_9SecHandleES2_PKDsjjjPNS0_13SecBufferDescEjS2_S6_PjPNS0_9TimeStampE
  _ZN7negauth8platform17CompleteAuthTokenEPNS0_9SecHandleEPNS0_13SecBufferDescE
  _ZN7negauth8platform25QuerySecurityContextTokenEPNS0_9SecHandleEPPv
  _ZN7negauth8platform21DeleteSecurityContextEPNS0_9SecHandleE
  _ZN7negauth8platform21FreeCredentialsHandleEPNS0_9SecHandleE
  _ZN7negauth8platform17FreeContextBufferEPv
  _ZN7negauth8platform23QueryContextAttributesWEPNS0_9SecHandleEjPv
  _ZN7negauth8platform19GetLastStatusDetailEPNS0_20NATIVE_STATUS_DETAILE
  _ZN7negauth8platform10LogonUserWEPKDsS2_S2_jjPPv
  _ZN7negauth8platform19GetTokenInformationEPvNS0_23TOKEN_INFORMATION_CLASSES1_jPj
  _ZN7negauth8platform10IsValidSidEPv
  _ZN7negauth8platform12GetLengthSidEPv
  _ZN7negauth8platform7CopySidEjPvS1_
  _ZN7negauth8platform17LookupAccountSidWEPKDsPvPDsPjS4_S5_PNS0_12SID_NAME_USEE
  _ZN7negauth8platform11CloseHandleEPv
  _ZN7negauth8platform10LocalAllocEjm
)

function(negauth_interpose_seam target)
  target_sources(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/harness/faults/AllocationFaults.cpp
    ${PROJECT_SOURCE_DIR}/harness/faults/SeamInterposer.cpp)
  foreach(name ${NEGAUTH_INTERPOSED_SEAM})
    target_link_options(${target} PRIVATE "LINKER:--wrap=${name}")
  endforeach()
endfunction()
