# The shipped catalogs and the LANG values each one answers to.
#
# NLS_SOURCES: the UTF-8 source of each language (nls/<source>.txt).
# For each source S:
#   NLS_<S>_LANGUAGE  the language part of a LANG value. The catalog installs
#                     as dirplot.<language> in UTF-8, which also answers
#                     "<language>-XX" through the short-language candidate,
#                     and as dirplot.<language>.ISO-8859-1 and
#                     dirplot.<language>.ISO-8859-15 when territories below
#                     need them; every territory name is a link to one of these;
#   NLS_<S>_UTF8      territories T whose <language>_T.UTF-8 and
#                     <language>_T.utf8 get the UTF-8 catalog;
#   NLS_<S>_UTF8_BARE territories whose bare <language>_T is a UTF-8 locale;
#   NLS_<S>_LATIN1    territories whose bare <language>_T is ISO-8859-1;
#   NLS_<S>_EURO      territories whose <language>_T@euro is ISO-8859-15.
# The territory lists follow the locales Debian supports.
set(NLS_SOURCES en de fr es it nl pt-BR)

set(NLS_en_LANGUAGE en)

set(NLS_de_LANGUAGE de)
set(NLS_de_UTF8 AT BE CH DE IT LI LU)
set(NLS_de_LATIN1 AT BE CH DE IT LU)
set(NLS_de_EURO AT BE DE LU)

set(NLS_fr_LANGUAGE fr)
set(NLS_fr_UTF8 BE CA CH FR LU)
set(NLS_fr_LATIN1 BE CA CH FR LU)
set(NLS_fr_EURO BE FR LU)

set(NLS_es_LANGUAGE es)
set(NLS_es_UTF8 AR BO CL CO CR CU DO EC ES GT HN MX NI PA PE PR PY SV US UY VE)
set(NLS_es_UTF8_BARE CU)
set(NLS_es_LATIN1 AR BO CL CO CR DO EC ES GT HN MX NI PA PE PR PY SV US UY VE)
set(NLS_es_EURO ES)

set(NLS_it_LANGUAGE it)
set(NLS_it_UTF8 CH IT)
set(NLS_it_LATIN1 CH IT)
set(NLS_it_EURO IT)

set(NLS_nl_LANGUAGE nl)
set(NLS_nl_UTF8 AW BE NL)
set(NLS_nl_UTF8_BARE AW)
set(NLS_nl_LATIN1 BE NL)
set(NLS_nl_EURO BE NL)

# Brazilian Portuguese is also the catalog of "pt" and every "pt-XX" value;
# the European Portuguese locale names (pt_PT...) are left to a translation
# of their own.
set(NLS_pt-BR_LANGUAGE pt)
set(NLS_pt-BR_UTF8 BR)
set(NLS_pt-BR_LATIN1 BR)
