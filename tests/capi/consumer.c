/* A host written in C against <negauth/negauth.h> alone: it signs alice in to HTTP/localhost
   through the C interface, the initiator from her ticket cache and the acceptor from the
   realm's keytab, and checks the interface's contract on the way. Built with -std=c11
   -pedantic; with-realm.sh runs it in the realm's environment.
     capi_consumer KEYTAB
   Prints one line per check; exits 0 when every check held. */
#include <negauth/negauth.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* check adds one for each condition that does not hold, and main turns a total other than 0 into
   exit status 1. */
static int failures = 0;

/* A failed check is printed and counted but does not stop the run, so code that depends on a
   checked value has to test it again itself, as check_exchange does before it copies the first
   token. */
static void check(int held, const char* what) {
    printf("%s: %s\n", held ? "ok" : "FAILED", what);
    if (!held) {
        ++failures;
    }
}

/* The length is compared first, so memcmp stays within both texts. The last test reads one byte
   past the counted text: "alice" needs length 5 and a zero at index 5, which holds the interface
   to terminating its texts as well as counting them. */
static int same(const char* text, size_t length, const char* expected) {
    return length == strlen(expected) && memcmp(text, expected, length) == 0 &&
           text[length] == '\0';
}

static void show(const char* what, const negauth_result* result) {
    printf("   %s: %s (%s)\n", what, negauth_status_name(result->status), result->detail);
}

/* The contract without a realm: versions, names, NULL handles, refused arguments. */
static void check_contract(void) {
    negauth_acceptor_options stale = NEGAUTH_ACCEPTOR_OPTIONS_INIT;
    /* The handle starts as a non-null address that is no configuration, so the later test for NULL
       can only pass when the refused call itself cleared it. */
    negauth_acceptor_config* config = (negauth_acceptor_config*)&stale;
    const negauth_result* result = NULL;
    negauth_basic_logon* logon = NULL;
    /* 0xC3 opens a two-byte UTF-8 sequence and '(' is no continuation byte, so the text is
       malformed. The array has no terminator, so sizeof gives exactly the 2 bytes to pass. */
    static const char not_utf8[] = {'\xC3', '('};

    check(NEGAUTH_ABI_MATCHES(), "the library's ABI version is the header's");
    check(strcmp(negauth_version(), NEGAUTH_EXPECTED_VERSION) == 0, "the version is the project's");
    /* 9999 stands for a number without a status: the name function has to answer a text for it
       too, since strcmp reads whatever it returns. */
    check(strcmp(negauth_status_name(NEGAUTH_NO_KERBEROS_KEY), "NoKerberosKey") == 0 &&
              strcmp(negauth_status_name(9999), "Unknown") == 0,
          "statuses have their names");

    stale.abi_version = NEGAUTH_ABI_VERSION + 1;
    check(negauth_acceptor_config_create(&stale, &config) == NEGAUTH_INVALID_PARAMETER &&
              config == NULL,
          "options of another ABI version are refused and no handle is made");
    /* The version is put back so that the length without a text is the only thing left to refuse. */
    stale.abi_version = NEGAUTH_ABI_VERSION;
    stale.keytab_length = 3; /* a length without its text */
    check(negauth_acceptor_config_create(&stale, &config) == NEGAUTH_INVALID_PARAMETER,
          "a length without a text is refused");

    check(negauth_acceptor_step(NULL, "x", 1, &result) == NEGAUTH_INVALID_HANDLE &&
              result != NULL && result->status == NEGAUTH_INVALID_HANDLE &&
              result->reply_token[0] == '\0',
          "a NULL handle answers InvalidHandle with empty texts");
    /* There is no line to print for these: a release that did not accept NULL would end the
       program here. */
    negauth_acceptor_config_release(NULL);
    negauth_acceptor_release(NULL);
    negauth_initiator_release(NULL);
    negauth_basic_logon_release(NULL);

    check(negauth_basic_logon_create(&logon) == NEGAUTH_OK, "a Basic logon is made");
    check(negauth_basic_check_header(logon, "not base64!", 11, &result) ==
                  NEGAUTH_INVALID_TOKEN_TEXT &&
              result->category == NEGAUTH_CATEGORY_MALFORMED_TOKEN,
          "a Basic header that is not base64 is InvalidTokenText");
    check(negauth_basic_check(logon, "", 0, "alice", 5, "", 0, &result) == NEGAUTH_EMPTY_PASSWORD,
          "an empty password is never tried");
    check(negauth_basic_check(logon, "", 0, not_utf8, sizeof not_utf8, "pw", 2, &result) ==
              NEGAUTH_INVALID_TEXT,
          "a user name that is not UTF-8 is InvalidText");
    /* The three checks above were all refused, so this shows that a refused check leaves no token
       behind on the handle. */
    check(negauth_basic_logon_token(logon) == NULL, "no check was accepted, so there is no token");
    negauth_basic_logon_release(logon);
}

/* Turns a failed creation into NULL, which the caller tests. The caller owns the acceptor and
   releases it. */
static negauth_acceptor* acceptor_for(negauth_acceptor_config* config) {
    negauth_acceptor* acceptor = NULL;
    if (negauth_acceptor_create(config, NULL, 0, &acceptor) != NEGAUTH_OK) {
        return NULL;
    }
    return acceptor;
}

/* alice signs in: initiator and acceptor through the C interface alone. */
static void check_exchange(const char* keytab) {
    negauth_acceptor_options options = NEGAUTH_ACCEPTOR_OPTIONS_INIT;
    negauth_initiator_options client = NEGAUTH_INITIATOR_OPTIONS_INIT;
    negauth_acceptor_config* config = NULL;
    negauth_acceptor* acceptor = NULL;
    negauth_acceptor* replayed = NULL;
    negauth_initiator* initiator = NULL;
    const negauth_result* first = NULL;
    const negauth_result* accepted = NULL;
    const negauth_result* last = NULL;
    char* token = NULL;
    size_t token_length = 0;
    int status = 0;

    options.keytab = keytab;
    options.keytab_length = strlen(keytab);
    options.mechanisms = NEGAUTH_ALLOW_KERBEROS_ONLY;
    status = negauth_acceptor_config_create(&options, &config);
    show("acceptor configuration", negauth_acceptor_config_result(config));
    check(status == NEGAUTH_OK, "the acceptor's credential is acquired from the keytab");
    /* Both acceptors come from one configuration: the first takes the token, the second is offered
       the same token later and has to recognise it. */
    acceptor = acceptor_for(config);
    replayed = acceptor_for(config);
    /* The acceptors keep the credential; the configuration's handle may go first. */
    negauth_acceptor_config_release(config);
    check(acceptor != NULL && replayed != NULL, "acceptors are made");

    client.target = "HTTP@localhost";
    client.target_length = strlen(client.target);
    client.mechanisms = NEGAUTH_ALLOW_KERBEROS_ONLY;
    check(negauth_initiator_create(&client, &initiator) == NEGAUTH_OK, "an initiator is made");
    /* The first leg has no token from the other side yet, hence NULL with length 0. */
    status = negauth_initiator_step(initiator, NULL, 0, &first);
    show("initiator's first leg", first);
    check(status == NEGAUTH_CONTINUE_NEEDED && first->reply_token_length > 0,
          "the initiator's first leg gives a token");
    /* Without a first token or an acceptor nothing below can run. A missing second acceptor does
       not stop the run here: a step on a NULL handle answers NEGAUTH_INVALID_HANDLE, as
       check_contract verifies, so the replay check would fail instead. */
    if (status != NEGAUTH_CONTINUE_NEEDED || acceptor == NULL) {
        negauth_initiator_release(initiator);
        negauth_acceptor_release(acceptor);
        negauth_acceptor_release(replayed);
        return;
    }

    /* Given with its length and followed by bytes that are not base64: only the length counts. */
    token_length = first->reply_token_length;
    /* The copy is needed because the initiator's next step replaces the result that `first` points
       to, while the token is sent once more after that. The 4 extra bytes hold the trailing
       "!!!!"; there is no terminator. */
    token = (char*)malloc(token_length + 4);
    if (token == NULL) {
        check(0, "memory for the token");
        return;
    }
    memcpy(token, first->reply_token, token_length);
    memcpy(token + token_length, "!!!!", 4);

    status = negauth_acceptor_step(acceptor, token, token_length, &accepted);
    show("acceptor's leg", accepted);
    check(status == NEGAUTH_OK && same(accepted->user, accepted->user_length, "alice") &&
              same(accepted->domain, accepted->domain_length, "TEST.LOCAL") &&
              accepted->mechanism == NEGAUTH_MECHANISM_KERBEROS && accepted->reply_token_length > 0,
          "the acceptor signs alice@TEST.LOCAL in over Kerberos and answers a reply");
    /* `first` still points into the initiator's result. Comparing it with the copy made before the
       acceptor's step shows that results belong to their handle and are not shared between
       handles. */
    check(first->reply_token_length == token_length &&
              memcmp(first->reply_token, token, token_length) == 0,
          "the initiator's result stays as it was while another handle answers");

    /* Only an accepted token gives a reply worth passing on, so after a refusal the last leg is
       left out. */
    if (status == NEGAUTH_OK) {
        status = negauth_initiator_step(initiator, accepted->reply_token,
                                        accepted->reply_token_length, &last);
        show("initiator's last leg", last);
        check(status == NEGAUTH_OK, "the acceptor's reply proves the service to the initiator");
        /* Equal pointers mean that the handle reuses one result record. `first` therefore no
           longer describes the first leg from here on, and only the copied token may be used. */
        check(last == first && last->reply_token_length == 0,
              "the handle's result is replaced by its next call");
    }

    /* This acceptor has not seen a token before, so a refusal cannot come from its own exchange
       state. */
    status = negauth_acceptor_step(replayed, token, token_length, &accepted);
    show("the same token again", accepted);
    check(status == NEGAUTH_OUT_OF_SEQUENCE && accepted->category == NEGAUTH_CATEGORY_REPLAY,
          "the same token on another acceptor is refused as a replay");

    /* The handle has been through a whole exchange, so it is reset before it is given a new first
       token. In the literal below the hex escape ends at '(', which is no hex digit, so the text
       is 2 bytes long. */
    negauth_acceptor_reset(acceptor);
    status = negauth_acceptor_step(acceptor, "\xC3(", 2, &accepted);
    check(status == NEGAUTH_INVALID_TEXT && accepted->category == NEGAUTH_CATEGORY_MALFORMED_TOKEN,
          "a token text that is not UTF-8 is InvalidText");

    free(token);
    negauth_initiator_release(initiator);
    negauth_acceptor_release(acceptor);
    negauth_acceptor_release(replayed);
}

/* Exit status 2 means a wrong command line and 1 means failed checks, so a calling script can tell
   them apart. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: capi_consumer KEYTAB\n");
        return 2;
    }
    check_contract();
    check_exchange(argv[1]);
    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
