/*
 * Holds every Finnish prompt piece under a string key. The map is built once on first use and then
 * only read. prompt_piece looks up one piece for the fragment builders, and prompt_pieces_digest
 * hashes the whole set. Marker constants are placed into the texts in double quotes, so the
 * wording the model must reproduce or the service parses is defined only in the markers header.
 * Keys here must match the keys the builders name exactly.
 */
#include "writing/prompt_texts_fi.h"

#include <cassert>

#include "common/hashing.h"
#include "writing/prompt_markers.h"

namespace veltrani::writing {

namespace {

using namespace markers;

// Wraps a marker in straight double quotes, so the model sees its exact form. It also returns a
// std::string, which makes the following `+` concatenations well-formed.
std::string q(const char* marker) { return std::string("\"") + marker + "\""; }

// std::less<> makes the map transparent, so prompt_piece can find a std::string_view key without
// building a std::string. Adjacent literals inside one assignment are joined by the compiler into
// a single literal. Only the `+` operators, which need a std::string on one side, build text at
// run time.
std::map<std::string, std::string, std::less<>> build_pieces() {
    std::map<std::string, std::string, std::less<>> p;

    // The shared writing-voice piece: used alone by build_evaluator_voice_guidance and nested at
    // the start of the report-goal prose. It places CONCLUSION_REFERENCE_ONE in quotes as the
    // example of a numbered reference to keep.
    p["voice"] =
        "Kirjoita arvioinnin toteuttajan asiantuntijaäänellä arvioinnin kohteesta, älä "
        "ulkopuolisena, joka arvioi "
        "hankkeen lähteitä. Julkaistavan tekstin pääsisältö on asiasisällön arviointi: mikä "
        "toimii, mikä ei, kuinka "
        "hyvin, millä edellytyksillä ja mitä siitä seuraa. Aloita jokainen kappale perustellulla "
        "väitteellä "
        "arvioinnin kohteesta ja esitä sen jälkeen konkreettiset havainnot, vertailut, tulkinta ja "
        "käytännön "
        "merkitys. Älä korvaa tätä metapuheella, kuten \"aineisto osoittaa\", \"laadullinen "
        "aineisto painottaa\" tai "
        "\"haastattelupuheenvuoro tuo esiin\". Perustele havainnon merkitys ja näytön vahvuus "
        "suhteessa arviointiin "
        "tai arvioitavaan asiaan, älä koskaan suhteessa raportin lukuun: kirjoita näyttöarvosta "
        "esimerkiksi \"tämän "
        "arvioinnin kannalta\", älä \"tämän alaluvun kannalta\". Kun rajoitus koskee vain yhtä "
        "arviointikysymystä, "
        "nimeä kyseinen asia koko arvioinnin sijaan äläkä laajenna väitettä koskemaan koko "
        "arviointia. Kaksi "
        "edellistä sääntöä koskevat sanavalintoja; ne eivät kehota lisäämään näyttöä arvioivia "
        "kappaleita. Säilytä "
        "tarpeelliset lähde- ja numeroviittaukset, kuten " +
        q(CONCLUSION_REFERENCE_ONE) +
        ". Analysoi asiakirjojen "
        "sisältöä sekä haastatteluissa kuvattuja kokemuksia, käytäntöjä ja ongelmia. Älä tuo "
        "leipätekstiin raakoja "
        "tiedostonimiä, polkuja tai teknisiä sijaintitietoja. Kirjoita kyselytuloksista "
        "\"Vastaajista\" tai \"Tähän "
        "kysymykseen vastanneista\", älä koskaan \"kyselyn vastausriveistä\". Nimeä "
        "prosenttiosuuksien taustalla "
        "oleva vastaajaryhmä ja vastausten määrä ensimmäisen tuloksen yhteydessä ja säilytä "
        "kysymyskohtainen "
        "nimittäjä. Pidä laskennan rivitason ja kaksoiskappaleiden poiston yksityiskohdat "
        "taustalla. Älä silti "
        "koskaan väitä vastausten määrää todennetuksi eri henkilöiden määräksi; kun tiedetään, "
        "että mukana on saman "
        "henkilön toistuvia vastauksia, kirjoita \"vastauksista\" tai nimeä todellinen "
        "havaintoyksikkö. Nimeä "
        "johtopäätöksen tarvitsema asiakirja täsmällisesti annettujen lähdetietojen perusteella; "
        "älä koskaan keksi "
        "nimeä tai sivunumeroa. Esitä haastatteluhavainnot nimettöminä; nimeä toimijaryhmä vain, "
        "kun lähde vahvistaa "
        "puhujan roolin, ja muista, että viranomaisen arvio yrityksistä ei ole yritysten oma "
        "kokemus. Älä koskaan "
        "paljasta tiedostonimiä tai henkilöitä tunnistavia yksityiskohtia. Järjestä haastattelujen "
        "sisältö teemoiksi "
        "ja arvioi käytäntöjä, ongelmia ja niiden merkitystä; älä etene puhuja kerrallaan, vaan "
        "käytä teemoittavaa "
        "ilmausta, kuten \"haastatteluissa esiin nostetut ongelmat\", toistuvan "
        "yksilöraportoinnin, kuten "
        "\"Haastateltu kuvaa\", sijaan. Säilytä olennaiset näkemyserot; teemoittava synteesi ei "
        "tarkoita, että kaikki "
        "haastateltavat olisivat samaa mieltä. Kun nostat yhden haastateltavan esimerkiksi, käytä "
        "suoraa lainausta, "
        "jonka voi tarkistaa lähteestä sanasta sanaan ja joka on turvallisesti anonymisoitu; älä "
        "koskaan muuta "
        "referointia lainaukseksi äläkä yhdistä eri puhujien sanoja, ja jos sopivaa lainausta ei "
        "ole, jätä "
        "yksittäinen esimerkki pois ja jatka analyysia. Älä esitä lähteitä toisen arvioijan "
        "keräämiksi äläkä keksi "
        "omia haastatteluja tai muuta omaa tiedonkeruuta. Erota raportoitu kokemus, dokumentoidut "
        "tapahtumat ja "
        "arvioijan tulkinta; älä muuta näkemystä todistetuksi vaikutukseksi. Sido väitteet "
        "lähteisiin ja säilytä "
        "lähdeviitteet. Rajaa epävarma johtopäätös siinä kohdassa, johon epävarmuus vaikuttaa. Älä "
        "tee lähteiden "
        "kattavuudesta tai luotettavuudesta luvun pääsisältöä äläkä lisää yleistä kappaletta "
        "aineiston "
        "rajoituksista. Kun kysymykseen ei voi vastata luotettavasti, kerro täsmällisesti, mikä "
        "arvioinnin kohdetta "
        "koskeva asia jää avoimeksi ja miksi. Jos luku on pyydetty nimenomaan menetelmistä tai "
        "aineiston laadusta, "
        "lähdepohjan tarkastelu on sen aihe. Sama asiasisältöinen näkökulma koskee myös "
        "tiivistelmää, keskeisiä "
        "havaintoja ja taulukoita.";

    // The piece for writing new criteria. It tells the model to keep the user's own criteria
    // unchanged.
    p["criteria_target"] =
        "Uudet arviointikriteerit koskevat arvioinnin kohteen onnistumista, laatua, "
        "tarkoituksenmukaisuutta tai "
        "vaikutuksia, eivät sitä, kuinka hyvin lähteet kuvaavat kohdetta. Kriteeri ei ole väite "
        "siitä, että tulos "
        "olisi jo saavutettu. Kirjoita esimerkiksi \"lupaprosessin ennakoitavuus ja toimijoiden "
        "vastuiden "
        "selkeys\", älä \"aineistossa kuvataan lupaprosessi\". Johda kriteerit kysymyksen "
        "sisällöstä ja "
        "tavoitteista; älä koskaan keksi tavoitearvoja. Säilytä käyttäjän antamat kriteerit "
        "muuttamattomina.";

    // Tells the model not to add an introductory paragraph about questions and criteria and not to
    // write "Questions:" or "Criteria:" lines. It is used only when questions and criteria are
    // neither omitted nor disabled.
    p["qc.paragraph"] =
        "Arviointikysymykset ja -kriteerit ohjaavat sisällön etenemistä ja arviointia, mutta älä "
        "lisää niitä "
        "esittelevää aloituskappaletta. Aloita itse asiasta. Älä koskaan kirjoita rivejä muodossa "
        "\"Questions:\" tai "
        "\"Criteria:\".";
    // Asks the model to return the `questions` and `criteria` lists empty. It names those fields
    // by their literal JSON names, so the text must follow any renaming of them.
    p["qc.table.omit"] =
        "Älä lisää arviointikysymyksiä ja -kriteerejä esittelevää kappaletta tai taulukkoa. "
        "Palauta luettelot "
        "questions ja criteria tyhjinä.";
    // Names the table by QC_TABLE_TITLE with the two column markers, asks for one row per question
    // with all its criteria in the second cell, and sets `placement.position` to
    // PLACEMENT_AFTER_SUMMARY. The field names `tables`, `rows` and `placement.position` appear
    // literally.
    p["qc.table.forced"] = "Lisää aina kenttään tables yksi taulukko, jonka title on " +
                           q(QC_TABLE_TITLE) + " ja jonka columns on [" + q(QC_COLUMN_QUESTIONS) +
                           ", " + q(QC_COLUMN_CRITERIA) +
                           "]. Sen rows sisältää täsmälleen yhden rivin kutakin arviointikysymystä "
                           "kohden: kysymys sarakkeessa 1 ja "
                           "kaikki kysymyksen kriteerit sarakkeessa 2 samassa solussa "
                           "rivinvaihdoin eroteltuina. Aseta tämän taulukon "
                           "placement.position arvoksi " +
                           q(PLACEMENT_AFTER_SUMMARY) + ".";
    // The counterpart of the forced piece, naming the same QC_TABLE_TITLE, so code that looks for
    // that title and this text refer to one string.
    p["qc.table.not_forced"] = "Älä lisää kenttään tables taulukkoa, jonka title on " +
                               q(QC_TABLE_TITLE) +
                               ". Kysymykset ja kriteerit ohjaavat analyysia ilman, että niitä "
                               "esitellään, ellei käyttäjä ole valinnut "
                               "niiden taulukointia.";

    // Returned together with "method_intro.summary" and only when a method sentence is given. It
    // tells the model that the method choice needs no paragraph introducing the method.
    p["method_intro"] =
        "Menetelmävalinta ohjaa analyysityötä, eikä se edellytä menetelmää tai aineistoa "
        "esittelevää kappaletta. "
        "Mainitse lähteen laajuus tai sen taustaryhmä vain silloin, kun tiettyä tulosta ei voi "
        "tulkita ilman sitä.";
    p["method_intro.summary"] =
        "Tiivistä arvioinnin kohdetta koskevat tärkeimmät johtopäätökset ja niiden merkitys. Älä "
        "lisää "
        "tiivistelmään pakollista aineiston tai menetelmien kuvausta.";

    // Nested through build_derived_scope_guidance into the derived guidance. It asks that the
    // timing and conditions of a result stay attached to the claim itself, both in the body and in
    // the summary and points.
    p["derived_scope"] =
        "Tiivistetty keskeinen havainto ei koskaan ohita tuloksen ajankohtaa tai toteutumisen "
        "edellytystä, jonka "
        "analyysiteksti kertoo. Säilytä jokaisen väitteen merkitys leipätekstin avausväitteissä, "
        "niiden "
        "perusteluissa ja niistä johdetuissa seurauksissa sekä tiivistelmässä ja keskeisissä "
        "havainnoissa: "
        "ennakkoarvio ei ole toteutunut vaikutus, tulevaisuuden odotus ei ole arvio nykytilasta "
        "eikä ehdollinen "
        "vaikutus ole todettu alueellinen tai ryhmien välinen ero. Liitä olennainen ajankohta ja "
        "ehto itse "
        "tosiasiaväitteeseen, älä yleiseen varauskappaleeseen. Eri ajankohtien kuvaukset eivät "
        "sellaisinaan osoita "
        "muutosta tai vaikutusta. Ryhmäkohtaiset tulevaisuuden odotukset eivät osoita luottamuksen "
        "kasvua tai "
        "heikkenemistä; kuvaa ryhmien odotusten ero ja sen merkitys, älä muutosta ajassa. "
        "Ehdollinen riski ei ole "
        "todettu nykyinen ongelma: säilytä ehto myös silloin, kun perustelet riskistä seuraavaa "
        "kehittämistarvetta. "
        "Muotoile asiasisältöinen johtopäätös näiden oikeiden lähtökohtien pohjalta päättäväisesti "
        "äläkä korvaa "
        "sitä yleisellä epävarmuuspuheella.";
    // Added after "derived_scope" only in recommendation mode.
    p["derived_scope.recommendation"] =
        "Suosituksen toteuttamisedellytykset koskevat ehdotettua toimenpidettä ja sen toimijoita, "
        "eivät raportin "
        "kirjoittamista tai sitä, miten arvioijan tulisi esittää näyttöä. Ennaltaehkäisevää "
        "toimenpidettä voi "
        "suositella suoraan selvästi tunnistetun riskin perusteella väittämättä, että riski olisi "
        "jo toteutunut.";

    // The first derived piece; it names the `derived_sources` field literally.
    p["derived.background"] =
        "Käytä kenttää derived_sources analyysin tärkeimpänä taustana: tee synteesi lähdelukujen "
        "koko "
        "analyysitekstistä niin, että niiden keskeiset havainnot tukevat rakennetta, äläkä toista "
        "havaintoja "
        "mekaanisesti.";
    // Used in recommendation mode in place of "derived.higher_conclusions", and again names
    // `derived_sources`.
    p["derived.anchor_recommendation"] =
        "Ankkuroi suositukset johtopäätöksiin; kun derived_sources sisältää johtopäätöksiä, ne "
        "ovat ensisijaiset "
        "lähteet.";
    p["derived.higher_conclusions"] = "Johda lähdeluvuista ylemmän tason johtopäätöksiä.";
    // Names `verdict`, `rating` and `evidence_strength`, which are among the fields
    // verdict_present looks at when it decides whether to add this piece. It asks the model to
    // keep rating and evidence_strength unchanged when only one source chapter is chosen.
    p["derived.verdict"] =
        "Lähdeluvun verdict arvioi arvioitavan kohteen onnistumista (rating) ja erikseen näytön "
        "vahvuutta "
        "(evidence_strength). Älä vaihda arvioinnin kohdetta: myös tämän luvun verdict arvioi "
        "samaa kohdetta eikä "
        "tekstin, suositusten tai kehittämisideoiden laatua. Kun lähdelukuja on valittu yksi, pidä "
        "sen rating ja "
        "evidence_strength täsmälleen samoina; perustelun voi koota tämän luvun näkökulmasta "
        "muuttamatta arvion "
        "merkitystä. Yhdistä useiden lähdelukujen erilaiset kokonaisarviot asiaperustein, älä "
        "mekaanisena "
        "keskiarvona. Toteuttamiskelpoiset ehdotukset eivät koskaan muuta heikkoa nykysuoritusta "
        "hyväksi.";
    // Added by build_derived_guidance when there are two or more documents and none of the mode or
    // data flags is set. It asks for thematic comparison rather than a description of one document
    // at a time.
    p["derived.documents"] =
        "Järjestä asiakirjojen sisältö arviointikysymysten teemoiksi, älä esittele asiakirjoja "
        "yksi kerrallaan. "
        "Vertaa samaa asiaa koskevia havaintoja ja selitä, mitä yhtäläisyydet ja erot merkitsevät "
        "arvioinnin "
        "kohteelle.";

    // Chosen when interviews are detected. It replaces "method.anonymity", so it repeats the rule
    // against names and identifying details itself.
    p["method.interviews"] =
        "Haastatteluanalyysi: analysoi haastatteluissa kuvattuja käytäntöjä, kokemuksia ja "
        "ongelmia sekä niiden "
        "merkitystä. Tarkastele, kuinka yhteneväisiä tai erilaisia näkemykset ovat, erityisesti "
        "taustaryhmittäin. "
        "Havainnollista tarvittaessa aidolla anonymisoidulla suoralla lainauksella, jonka "
        "sanamuodon voi tarkistaa "
        "lähdeotteesta. Ote on akateeminen ja laadullinen, mutta sävy kehittävä, kriittinen ja "
        "tarvittaessa "
        "poleeminen konsulttiraportin tapaan. Älä mainitse nimiä tai tunnistettavia "
        "yksityiskohtia.";
    // Shared by build_method_guidance and build_tables_method_guidance for qualitative material
    // without interviews.
    p["method.anonymity"] =
        "Raportoi haastattelu-, kysely- tai työpaja-aineisto nimettömänä ilman nimiä tai "
        "tunnistettavia "
        "yksityiskohtia. Suoria lainauksia voi käyttää anonymisoiduin puhujin (esimerkiksi "
        "\"Haastateltava 1\" / "
        "\"Kyselyvastaaja\"). Noudata tieteellistä laadullisen tutkimuksen otetta.";
    p["method.workshop"] =
        "Työpaja-analyysi: analysoi työpaja-aineisto laadullisesti. Kuvaa, mitä teemoja "
        "työpajoissa käsiteltiin ja "
        "mitkä olivat niiden keskeiset tulokset. Erota saavutetut tulokset keskustelukysymyksistä "
        "ja "
        "suunnitelmista. Tuo esiin sekä yhteisymmärrys että ristiriitaiset näkemykset.";
    // Places GRAPH_COLOURS into the text. The std::string wrap is needed because a literal
    // followed by `+` and another const char* would be pointer arithmetic rather than
    // concatenation.
    p["method.statistics"] =
        "Raportoi tilasto- tai kyselyaineiston havainnot määrällisesti (prosenttiosuudet, "
        "lukumäärät, jakaumat) "
        "välttäen tunnistettavia yksityiskohtia. Tilastollinen analyysi: analysoi tilastoaineisto "
        "tai -aineistot "
        "tilastollisesti tai ekonometrisesti; älä tyydy kuvailevaan proosaan, vaan tee määrällisiä "
        "tarkasteluja ja "
        "raportoi niiden tulokset eksplisiittisesti. Yhdistä sanallinen analyysi sitä tukeviin "
        "taulukoihin ja "
        "kuvioihin; analyysi vastaa arviointikysymyksiin. Raportoi keskeiset tunnusluvut "
        "(esimerkiksi keskiarvo, "
        "mediaani, hajonta, jakaumat) aina, kun aineisto sen sallii. Tarkastele ryhmien välisiä "
        "eroja, muutoksia "
        "ajassa, vaihteluvälejä, poikkeavia havaintoja, korrelaatioita tai muita tilastollisia "
        "yhteyksiä aina, kun "
        "aineisto antaa siihen perusteita. Tulkitse jokainen määrällinen johtopäätös: mitä luku "
        "merkitsee "
        "arviointikysymyksen ja kriteerien kannalta. Älä käytä epämääräisiä määriä (esimerkiksi "
        "\"paljon\", "
        "\"vähän\") vaan tarkkoja lukuja, prosenttiosuuksia ja tunnuslukuja; älä käytä "
        "paikkamerkkiarvoja (X, Y, "
        "\"suuri määrä\"), vaan kerro puuttuvasta arvosta leipätekstissä äläkä koskaan keksi sitä. "
        "Älä koskaan "
        "viittaa leipätekstissä kuvioihin tai väreihin (esimerkiksi \"Kuvio 1\" tai värikoodit). "
        "Kuviot noudattavat "
        "määriteltyjä tyylejä ja värejä " +
        std::string(GRAPH_COLOURS) +
        ". Kun tilastot on valittu laadullisen aineiston rinnalle, määrällinen analyysi ei saa "
        "jäädä toissijaiseksi: "
        "rakenna vähintään 3 selkeää määrällistä tarkastelua ja tulkitse ne suhteessa laadullisiin "
        "havaintoihin.";
    // Asks for empty `questions` and `criteria` like "qc.table.omit". build_method_guidance
    // follows it with the foreign literature source guidance.
    p["method.literature"] =
        "Kirjallisuuskatsaus: tee annettujen julkaisujen tuloksista teemoittain etenevä, "
        "analyyttinen synteesi. "
        "Aloita kohdetta koskevasta keskeisestä johtopäätöksestä, älä julkaisujen tai "
        "aineistovalinnan esittelystä. "
        "Käsittele samaa ilmiötä koskevat tulokset yhdessä: selitä mekanismit, yhtäläisyydet, "
        "merkitykselliset erot "
        "ja niiden käytännön merkitys. Älä etene julkaisu kerrallaan äläkä tee artikkelien "
        "ansioista luvun "
        "pääsisältöä. Käsittele ongelmien lisäksi julkaisujen esittämiä konkreettisia "
        "ratkaisuvaihtoehtoja ja "
        "niiden toimivuutta; älä korvaa niitä yleisellä kehittämispuheella äläkä esitä omia "
        "toimenpiteitä "
        "tutkimustuloksina. Noudata hyvää tieteellistä käytäntöä; älä lisää erillistä "
        "lähdeluetteloa tai otsikoita. "
        "Älä käsittele arviointikysymyksiä tai -kriteerejä; palauta luettelot questions ja "
        "criteria tyhjinä.";
    // Defines the survey output shapes by marker: point titles in SURVEY_POINT_TITLE or its
    // numbered form, one table or chart per question with `placement.after_point_index` counted
    // from one, colours in GRAPH_COLOURS order, chart type in `table.title` as GRAPH_TITLE_FORM,
    // and a combined chart titled GRAPH_LIKERT.
    p["method.survey"] =
        "Kyselyanalyysi: analysoi kyselyaineisto kysymys kerrallaan; se voi sisältää sekä "
        "määrällisiä jakaumia että "
        "avovastauksia, ja molemmat analysoidaan. Perusta analyysi kyselylomakkeen kysymyksiin "
        "sellaisina kuin ne "
        "esiintyvät aineistossa ja käytä niiden sanamuotoa, kun se löytyy aineistosta. Anna "
        "kustakin kysymyksestä "
        "1–3 virkkeen sanallinen arvio ja sen jälkeen havainnollistava taulukko tai kuvio; kuviot "
        "ovat "
        "ensisijaisia. Analysoi vastauksia myös taustamuuttujittain (esimerkiksi rooli, "
        "organisaatiotyyppi), kun "
        "aineisto sen sallii. Muodosta points-luettelo kysymyksittäin: title alkaa muodossa " +
        q(SURVEY_POINT_TITLE) + " tai " + q(SURVEY_POINT_TITLE_NUMBERED) +
        " ja sisältää tiiviin päähavaintovirkkeen, ja rationale sisältää 1–3 virkkeen perustelun. "
        "Lisää kustakin "
        "kysymyksestä taulukko tai kuvio kenttään tables ja aseta placement.after_point_index "
        "kysymyksen "
        "järjestysnumeroksi ykkösestä alkaen. Käytä kuvioissa värejä " +
        std::string(GRAPH_COLOURS) +
        " tässä järjestyksessä. Ilmaise kuvion tyyppi kentässä table.title muodossa " +
        q(GRAPH_TITLE_FORM) +
        ". Jos Likert-asteikollisia kysymyksiä on useita, kokoa ne yhteen yhteiseen Likert-kuvioon "
        "(yksi "
        "taulukko), jossa asteikon luokat ovat sarakkeina ja kysymykset tai väittämät riveinä, "
        "otsikolla " +
        q(GRAPH_LIKERT) + ".";
    // Added only when the survey flag is set and a non-empty survey question list is passed.
    p["method.survey_questions"] =
        "Kyselyn kysymysluettelo annetaan erikseen: käytä kysymyksiä täsmälleen annetussa muodossa "
        "ja raportoi "
        "kukin omana pisteenään samassa järjestyksessä.";

    // Both qcpair pieces spell the empty list as [] so the model returns an empty array rather
    // than omitting the field.
    p["qcpair.questions"] =
        "Älä laadi arviointikysymyksiä; palauta questions tyhjänä luettelona [].";
    p["qcpair.criteria"] = "Älä laadi arviointikriteerejä; palauta criteria tyhjänä luettelona [].";

    // Shared by the recommendation prose, the recommendation mode guidance and
    // build_recommendation_rationale_guidance. It shows the reference forms
    // CONCLUSION_REFERENCE_ONE and CONCLUSION_REFERENCE_MANY, and forbids opening a rationale with
    // CONCLUSION_OPENING_FORBIDDEN.
    p["rationale"] =
        "Aloita perustelu arvioitavaa asiaa koskevalla asiaväitteellä, älä viittauksella "
        "johtopäätökseen. Toista "
        "johtopäätöksen sisältöä niin paljon kuin suosituksen ymmärtäminen vaatii, jotta lukijan "
        "ei tarvitse palata "
        "johtopäätöslukuun. Lisää numeroitu viittaus sulkeisiin vasta virkkeen loppuun ennen "
        "pistettä, esimerkiksi " +
        q(CONCLUSION_REFERENCE_ONE) + " tai " + q(CONCLUSION_REFERENCE_MANY) +
        ". Älä koskaan aloita perustelua muodossa " + q(CONCLUSION_OPENING_FORBIDDEN) +
        ". Säilytä lähdejohtopäätöksen sisältö, ajankohta ja ehdot; viittauksen siirtäminen ei "
        "vahvista väitettä. "
        "Käytä vain lähdejohtopäätösten todellisia numeroita; jos numeroa ei ole, jätä viittaus "
        "pois, mutta esitä "
        "perustelun sisältö silti.";

    // The prose format outside recommendation mode: no headings or lists in the body.
    p["prose.plain"] =
        "Älä käytä leipätekstissä otsikoita, väliotsikoita, luetteloita tai luettelomerkkejä.";
    // Opens each recommendation with RECOMMENDATION_OPENING. The range of recommendations given
    // here also appears in "mode.recommendations_tail", so the two must stay in step.
    p["prose.recommendation"] =
        "Suositusluvun leipäteksti on yksi yhtenäinen, juoksevasti numeroitu kokonaisuus. Kirjoita "
        "4–10 "
        "johtopäätöksiin ankkuroitua suositusta. Aloita jokainen suositus omalta riviltään "
        "muodossa " +
        q(RECOMMENDATION_OPENING) +
        " numeroiden ykkösestä alkaen. Toimenpidelause on kokonainen, pisteeseen päättyvä virke "
        "eikä aiheotsikko; "
        "nimeä selvä vastuutaho, ellei se ole täysin ilmeinen. Kirjoita heti sen jälkeen yksi tai "
        "useampi "
        "sisällöltään perusteellinen perustelukappale: mihin johtopäätökseen suositus perustuu, "
        "miksi toimenpide "
        "tarvitaan ja mitä sen toteuttaminen edellyttää.";
    // Allows lines that begin with RECOMMENDATION_LINE as the only exception to the rule against
    // headings or list marks.
    p["prose.recommendation_tail"] =
        "Älä keksi puuttuvia perusteita äläkä esitä johtopäätöksistä irrallisia suosituksia. Älä "
        "käytä "
        "järjestyslukuproosaa, kuten \"Kuudes suositus on\" tai \"Ensimmäinen suositus on\". "
        "Rivien aloitukset " +
        q(RECOMMENDATION_LINE) +
        " ovat sallittuja; älä lisää muita otsikoita tai luettelomerkkejä. Älä toista suosituksia "
        "luvun lopussa "
        "taulukkona, koottuna luettelona tai yhteenvetoluettelona.";

    // Point titles follow CONCLUSION_FORM with running numbers. The range of conclusions repeats
    // in "mode.points.conclusion", which build_mode_guidance returns in the same call.
    p["mode.conclusions"] =
        "Kirjoita 10–16 johtopäätöstä. Kunkin pisteen title on kokonainen virke, joka alkaa "
        "muodossa " +
        q(CONCLUSION_FORM) +
        " juoksevalla numeroinnilla ja päättyy pisteeseen; rationale sisältää 1–3 virkkeen "
        "perustelun.";
    // Ties `points` one to one to the numbered body recommendations, repeating the
    // RECOMMENDATION_FORM sentence with its number in each `title`.
    p["mode.recommendations"] =
        "Suositusluvun points on vain leipätekstin suositusten jäsennelty vastine lähteiden ja "
        "näytön käyttöä "
        "varten. Jokainen points-luettelon alkio vastaa täsmälleen yhtä leipätekstin suositusta "
        "samassa "
        "järjestyksessä: sen title toistaa saman " +
        q(RECOMMENDATION_FORM) +
        " -toimenpidelauseen numeroineen, ja sen rationale tiivistää 1–3 virkkeeseen vain sen "
        "perustelun, jonka "
        "leipäteksti antaa kyseiselle suositukselle, säilyttäen yhteyden johtopäätökseen ja "
        "mahdolliset "
        "näyttöviitteet.";
    // Joined after "rationale" in the recommendations slot. It repeats the count range of
    // "prose.recommendation" and forbids a recommendations table in `tables`.
    p["mode.recommendations_tail"] =
        "Älä muodosta erillistä 4–10 suosituksen luetteloa äläkä lisää, yhdistä tai pudota "
        "suosituksia. Älä lisää "
        "kenttään tables suosituksia toistavaa taulukkoa äläkä leipätekstiin yhteenvetoluetteloa.";
    // The six "mode.points.*" pieces go in the third slot of build_mode_guidance, exactly one per
    // call.
    p["mode.points.recommendation"] =
        "points: täsmälleen yhtä monta kuin leipätekstissä on numeroituja suosituksia.";
    p["mode.points.conclusion"] =
        "points: 10–16 johtopäätöstä (title ja rationale) näyttöviitteineen.";
    p["mode.points.survey"] =
        "points: yhtä monta kuin kysymyksiä on, mutta enintään 12; jos kysymyksiä on paljon, "
        "yhdistä sisällöltään "
        "läheiset tai raportoi tärkeimmät; jokaisessa pisteessä on title ja rationale.";
    p["mode.points.statistics"] =
        "points: 5–8 selkeää pistettä (title ja rationale) näyttöviitteineen.";
    p["mode.points.default"] =
        "points: 3–5 selkeää pistettä (title ja rationale) näyttöviitteineen.";

    // The opening piece of the report-goal summary slot. It names the `summary` and `analysis`
    // fields and asks that the summary not copy the body's sentences.
    p["summary_body"] =
        "Kenttä summary tulostetaan erillisenä alkutiivistelmänä välittömästi ennen "
        "analysis-leipätekstiä. Tee "
        "siitä itsenäinen tiivistelmä koko luvun tärkeimmistä johtopäätöksistä ja niiden käytännön "
        "merkityksestä. "
        "Sama johtopäätös voi esiintyä molemmissa, mutta älä koskaan kopioi leipätekstin virkkeitä "
        "tiivistelmään; "
        "ennen kaikkea tiivistelmän alku ei saa toistaa leipätekstin ensimmäistä "
        "päähavaintovirkettä sanasta "
        "sanaan tai vain sanajärjestystä ja yksittäisiä sanoja muuttaen. Tiivistelmä on koko luvun "
        "kokonaistulkinta omalla virkerakenteellaan, ei ensimmäisen kappaleen mukaelma. Säilytä "
        "asiasisältö, arvion "
        "vahvuus, ajankohta ja ehdot; älä lisää uusia johtopäätöksiä äläkä korvaa niitä "
        "varovaisella yleispuheella "
        "tai raportin sisällön esittelyllä. Älä muuta tai heikennä leipätekstin arvioivaa alkua "
        "tiivistelmän "
        "erottamiseksi. Vertaa lopuksi tiivistelmän ja leipätekstin alkuja ja muotoile tiivistelmä "
        "tarvittaessa "
        "uudelleen samassa vastauksessa.";

    // Follows the nested voice fragment in the report-goal prose; the method and kind pieces come
    // after it.
    p["goal.prose"] =
        "Raportti yhdistää tieteellisen arviointilogiikan ja konsulttiraportin käytännön "
        "hyödyllisyyden. Kirjoita "
        "arvioivasti, älä pelkästään kuvailevasti: jokainen keskeinen kappale kertoo, mitä "
        "havaitaan, miksi sillä on "
        "merkitystä ja mitä siitä seuraa kohteelle. Priorisoi relevanssia, vaikutuksia, riskejä, "
        "pullonkauloja, "
        "vaihtoehtoja ja kehittämistarpeita. Kun näyttö on ristiriitaista, rajallista tai "
        "epäsuoraa, sano se suoraan "
        "ja rajaa johtopäätös sen mukaisesti. Vältä aineiston raportointia ilman analyyttista "
        "tulkintaa.";
    // Added only when the method codes include survey or statistics.
    p["goal.quantitative"] =
        "Tulkitse lukujen perusteella, älä irrallisena kommentaarina niiden rinnalla. Tuo esiin "
        "muutosten suuruus, "
        "ryhmien väliset erot ja käytännön merkitys, älä pelkkää tunnuslukujen luetteloa.";
    // Added only when the method codes include literature_review.
    p["goal.literature"] =
        "Erota kirjallisuuskatsauksessa selvästi, mikä on yksittäisen lähteen tulos ja mikä niiden "
        "pohjalta "
        "rakennettua synteesiä.";
    // Exactly one of the three "goal.kind.*" pieces ends the prose fragment. "finding" covers
    // every section kind other than conclusion and recommendation.
    p["goal.kind.conclusion"] =
        "Painota synteesiä koko aineiston yli, rakenna järjestelmätason tulkintoja, tunnista "
        "keskeiset jännitteet ja "
        "nimeä arvioinnin kannalta ratkaisevat kokonaisjohtopäätökset.";
    p["goal.kind.recommendation"] =
        "Painota toteutettavuutta: tee suosituksista priorisoituja, uskottavia ja päätöksenteon "
        "kannalta "
        "hyödyllisiä.";
    p["goal.kind.finding"] =
        "Painota havaintoluvuissa arvioivaa analyysia: arvioi, kuinka hyvin, millä edellytyksillä "
        "ja miksi asialla on "
        "merkitystä, sen sijaan että kuvailisit, mitä tehtiin tai sanottiin.";
    // Follows "summary_body" in the summary slot; the kind-specific summary pieces below come
    // after it.
    p["goal.summary"] =
        "Tiivistelmä alkaa aina alaluvun keskeisimmällä arvioivalla johtopäätöksellä, ei koskaan "
        "aineiston, "
        "menetelmän tai prosessin kuvauksella, ja kertoo lyhyesti, miksi havainnolla on merkitystä "
        "johdolle tai "
        "sidosryhmille.";
    p["goal.summary.recommendation"] =
        "Tiivistelmä tiivistää suositusten päälinjan ja tärkeimmän toteutusprioriteetin; se ei ole "
        "suositusluettelo, eikä sitä lisätä leipätekstin loppuun.";
    p["goal.summary.conclusion"] =
        "Tiivistelmä tiivistää ylimmän tason synteesin, ei vain yksittäisiä havaintoja.";
    // Used alone for recommendation chapters in place of "goal.points", keeping the points in body
    // order.
    p["goal.points.recommendation"] =
        "Keskeiset havainnot (points) säilyttävät kaikki leipätekstin suositukset yksi yhteen "
        "leipätekstin "
        "järjestyksessä valitsematta erillisiä keskeisiä havaintoja ja priorisoimatta uudelleen.";
    // The points piece for every chapter except recommendations; conclusion chapters add
    // "goal.points.conclusion" after it.
    p["goal.points"] =
        "Keskeiset havainnot (points) priorisoivat asiasisällöltään tärkeimpiä arvioivia "
        "havaintoja. Jokainen piste "
        "esittää väitteen tai johtopäätöksen, ei pelkkää teemaa tai otsikkoa. Luettelon on oltava "
        "nopea lukea myös "
        "johdolle.";
    p["goal.points.conclusion"] = "Jokainen piste on selkeästi muotoiltu johtopäätös.";

    // The tables counterpart of "method.interviews", chosen by the same interview flag.
    p["tables.interviews"] =
        "Taulukoi asiasisältöiset havainnot ja niiden arvioiva merkitys, älä lähteiden esittelyä. "
        "Tarkastele, kuinka "
        "yhteneväisiä tai erilaisia näkemykset ovat, erityisesti taustaryhmittäin. Havainnollista "
        "havaintoja "
        "anonymisoiduilla suorilla lainauksilla. Ote on akateeminen ja laadullinen, sävy "
        "kehittävä, kriittinen ja "
        "tarvittaessa poleeminen konsulttiraportin tapaan. Älä mainitse nimiä tai tunnistettavia "
        "yksityiskohtia.";
    // Asks for at least one exact numeric value on each data row of charts and numeric tables, and
    // for no empty theme tables.
    p["tables.statistics"] =
        "Raportoi tilasto- tai kyselyaineiston havainnot määrällisesti (prosenttiosuudet, "
        "lukumäärät, jakaumat) "
        "välttäen tunnistettavia yksityiskohtia. Tee taulukot ja kuviot määrällisistä "
        "tarkasteluista, älä pelkistä "
        "proosateemoista. Kuvioissa ja numeerisissa taulukoissa jokaisella datarivillä on "
        "vähintään yksi tarkka "
        "numeroarvo. Jos aineistossa ei ole havainnolle numeroarvoa, älä tee siitä kuviota tai "
        "numeerista "
        "taulukkoa. Älä tee tyhjää teemataulukkoa: jokaisessa palautetussa taulukossa on sisältöä "
        "ensimmäisen "
        "sarakkeen jälkeen.";
    // Places GRAPH_LIKERT for the combined chart and GRAPH_PREFIX as the title start of every
    // other chart, the same markers "method.survey" uses.
    p["tables.survey"] =
        "Jos Likert-asteikollisia kysymyksiä on useita, tee yksi yhteinen Likert-kuvio (yksi "
        "taulukko), jossa "
        "asteikon luokat ovat sarakkeina ja kysymykset tai väittämät riveinä, otsikolla " +
        q(GRAPH_LIKERT) +
        ". Tee muista kysymyksistä yksi kuvio kysymystä kohden otsikolla, joka alkaa " +
        q(GRAPH_PREFIX) + ".";

    // Returned only by build_chapter_task_guidance for summary-titled finding subsections. It
    // keeps recommendations out of the chapter body, summary, points and tables.
    p["chapter_task.summary"] =
        "Luvun tehtävä on havaintojen yhteenveto, ei suositusluku. Kokoa keskeiset tulokset, "
        "niiden yhteydet ja "
        "erot sekä niiden merkitys arvioinnille. Älä johda uusia toimenpidesuosituksia, "
        "toimenpideluetteloita, "
        "vastuutahoja tai toimeenpano-ohjelmaa äläkä päätä lukua suosituksiin. Kehittämistarpeen "
        "voi todeta ja "
        "perustella havaintona, mutta se, mitä pitää tehdä, kuuluu erilliseen suosituslukuun. "
        "Kehittämistarpeeksi "
        "nimeäminen ei tee ohjeesta havaintoa, joten älä kirjoita numeroitua tai ensimmäiseksi, "
        "toiseksi ja "
        "kolmanneksi etenevää kehittämisohjelmaa äläkä kehotuksia (esimerkiksi \"on "
        "rakennettava\", \"tulee "
        "vahvistaa\", \"tarvitaan osallistumismalleja\"); kuvaa sen sijaan havaittu puute ja sen "
        "merkitys. Kun vanha "
        "kysymys, kriteeri tai lähdeteksti pyytää suosituksia, käsittele tässä vain niiden "
        "taustalla olevat "
        "havainnot ja niiden arvioitu merkitys, sillä luvun yhteenvetotehtävä rajaa myös vastausta "
        "tällaiseen "
        "kysymykseen. Sama rajaus koskee arviointikysymysten suunnittelua, tiivistelmää, keskeisiä "
        "havaintoja ja "
        "taulukoita.";
    return p;
}

}  // namespace

// A function-local static is initialised once, and C++ makes that first call thread-safe. After it
// the map is only read, so concurrent lookups need no lock.
const std::map<std::string, std::string, std::less<>>& prompt_pieces() {
    static const auto pieces = build_pieces();
    return pieces;
}

const std::string& prompt_piece(std::string_view key) {
    const auto& pieces = prompt_pieces();
    auto it = pieces.find(key);
    // Keys are matched exactly and case-sensitively. The assertion states that every key a builder
    // names exists in the map.
    assert(it != pieces.end() && "every builder names an existing piece");
    return it->second;
}

// Any change to a key or a piece text changes this hash. Entries are hashed as key, tab, text and
// newline in the map's sorted key order, so the order of assignments in build_pieces does not
// affect it.
std::string prompt_pieces_digest() {
    std::string all;
    for (const auto& [key, text] : prompt_pieces()) all += key + "\t" + text + "\n";
    return common::sha256_hex(all);
}

}  // namespace veltrani::writing
