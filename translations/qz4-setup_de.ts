<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Application</name>
    <message>
        <source>An unexpected error occurred.</source>
        <translation>Ein unerwarteter Fehler ist aufgetreten.</translation>
    </message>
</context>
<context>
    <name>ComPort</name>
    <message>
        <source>COM%1 is not present: no serial port has that number now.</source>
        <translation>COM%1 ist nicht vorhanden: Derzeit hat keine serielle Schnittstelle diese Nummer.</translation>
    </message>
    <message>
        <source>The baud rate %1 is not supported by serial ports.</source>
        <translation>Die Baudrate %1 wird von seriellen Schnittstellen nicht unterstützt.</translation>
    </message>
    <message>
        <source>%1 bytes do not fit into the %2 free bytes of the transmit buffer of %3.</source>
        <translation>%1 Bytes passen nicht in die %2 freien Bytes des Sendepuffers von %3.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source> or </source>
        <translation> oder </translation>
    </message>
    <message>
        <source>Shows this help and exits.</source>
        <translation>Zeigt diese Hilfe an und beendet das Programm.</translation>
    </message>
    <message>
        <source>Shows the version and exits.</source>
        <translation>Zeigt die Version an und beendet das Programm.</translation>
    </message>
    <message>
        <source>Lists the serial ports in the window&apos;s order: the COM name, the device and what the port is.</source>
        <translation>Listet die seriellen Schnittstellen in der Reihenfolge des Fensters auf: den COM-Namen, das Gerät und was für ein Anschluss es ist.</translation>
    </message>
    <message>
        <source>Waits for the box&apos;s report, acknowledges it and prints the settings.</source>
        <translation>Wartet auf die Meldung der Box, bestätigt sie und gibt die Einstellungen aus.</translation>
    </message>
    <message>
        <source>Waits for the box&apos;s report, writes the settings with the changes given and waits for the box to report them.</source>
        <translation>Wartet auf die Meldung der Box, schreibt die Einstellungen mit den angegebenen Änderungen und wartet, bis die Box sie meldet.</translation>
    </message>
    <message>
        <source>With --set: the settings that --show --json printed, from FILE (- for standard input).</source>
        <translation>Mit --set: die Einstellungen, die --show --json ausgegeben hat, aus FILE (- für die Standardeingabe).</translation>
    </message>
    <message>
        <source>With --set: the box&apos;s baud rate, %1.</source>
        <translation>Mit --set: die Baudrate der Box, %1.</translation>
    </message>
    <message>
        <source>With --set: the box&apos;s ports that get RTS set.</source>
        <translation>Mit --set: die Anschlüsse der Box, bei denen RTS gesetzt wird.</translation>
    </message>
    <message>
        <source>With --set: the box&apos;s ports that get DTR set.</source>
        <translation>Mit --set: die Anschlüsse der Box, bei denen DTR gesetzt wird.</translation>
    </message>
    <message>
        <source>Prints the result as JSON.</source>
        <translation>Gibt das Ergebnis als JSON aus.</translation>
    </message>
    <message>
        <source>The longest each wait for the box lasts, in seconds, above 0 and up to 86400 (default 10).</source>
        <translation>Wie lange jedes Warten auf die Box höchstens dauert, in Sekunden, über 0 und bis 86400 (Vorgabe 10).</translation>
    </message>
    <message>
        <source>%1 needs a value: %1 %2</source>
        <translation>%1 braucht einen Wert: %1 %2</translation>
    </message>
    <message>
        <source>%1 takes no value (&apos;%2&apos;)</source>
        <translation>%1 nimmt keinen Wert an (&apos;%2&apos;)</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>unbekannte Option &apos;%1&apos;</translation>
    </message>
    <message>
        <source>unknown options &apos;%1&apos;</source>
        <translation>unbekannte Optionen &apos;%1&apos;</translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation>unerwartetes Argument &apos;%1&apos;</translation>
    </message>
    <message>
        <source>%1 is given more than once (&apos;%2&apos;); give it once</source>
        <translation>%1 ist mehr als einmal angegeben (&apos;%2&apos;); geben Sie es nur einmal an</translation>
    </message>
    <message>
        <source>--timeout &apos;%1&apos;: give the seconds to wait, a number above 0 and up to %2, such as 10 or 0.5</source>
        <translation>--timeout &apos;%1&apos;: Geben Sie die Wartezeit in Sekunden an, eine Zahl über 0 und bis %2, etwa 10 oder 0.5</translation>
    </message>
    <message>
        <source>--baud &apos;%1&apos;: the box runs at %2 baud</source>
        <translation>--baud &apos;%1&apos;: Die Box arbeitet mit %2 Baud</translation>
    </message>
    <message>
        <source>%1 &apos;%2&apos;: &apos;%3&apos; is no port of the box; name usb, com1, com2 and com3, separated by commas, or none</source>
        <translation>%1 &apos;%2&apos;: &apos;%3&apos; ist kein Anschluss der Box; nennen Sie usb, com1, com2 und com3, durch Kommas getrennt, oder none</translation>
    </message>
    <message>
        <source>--port &apos;%1&apos;: port numbers run from 1 to 65535</source>
        <translation>--port &apos;%1&apos;: Portnummern reichen von 1 bis 65535</translation>
    </message>
    <message>
        <source>--port &apos;%1&apos;: %2</source>
        <translation>--port &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>%1 cannot be used together; give one of them</source>
        <translation>%1 können nicht zusammen verwendet werden; geben Sie eine davon an</translation>
    </message>
    <message>
        <source> and </source>
        <translation> und </translation>
    </message>
    <message>
        <source>--list lists every port; it takes no --port</source>
        <translation>--list listet jeden Anschluss auf; es nimmt kein --port an</translation>
    </message>
    <message>
        <source>%1 goes with --set, not with --list</source>
        <translation>%1 gehört zu --set, nicht zu --list</translation>
    </message>
    <message>
        <source>%1 needs the box&apos;s port: --port PORT</source>
        <translation>%1 braucht den Anschluss der Box: --port PORT</translation>
    </message>
    <message>
        <source>%1 goes with --set, not with --show</source>
        <translation>%1 gehört zu --set, nicht zu --show</translation>
    </message>
    <message>
        <source>--set needs at least one of --baud, --rts, --dtr and --from</source>
        <translation>--set braucht mindestens eine der Optionen --baud, --rts, --dtr und --from</translation>
    </message>
    <message>
        <source>%1: cannot read it: %2</source>
        <translation>%1: kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1: it is larger than %2 MiB; give the JSON that --show --json prints</source>
        <translation>%1: ist größer als %2 MiB; geben Sie das JSON an, das --show --json ausgibt</translation>
    </message>
    <message>
        <source>an array</source>
        <translation>ein Array</translation>
    </message>
    <message>
        <source>an object</source>
        <translation>ein Objekt</translation>
    </message>
    <message>
        <source>%1: &apos;%2&apos; is missing; give the JSON that --show --json prints</source>
        <translation>%1: &apos;%2&apos; fehlt; geben Sie das JSON an, das --show --json ausgibt</translation>
    </message>
    <message>
        <source>%1: &apos;%2&apos; is %3; it is a whole number from 0 to %4</source>
        <translation>%1: &apos;%2&apos; ist %3; erwartet wird eine ganze Zahl von 0 bis %4</translation>
    </message>
    <message>
        <source>--from &apos;%1&apos;</source>
        <translation>--from &apos;%1&apos;</translation>
    </message>
    <message>
        <source>%1: it is no JSON (%2 at byte %3); give the JSON that --show --json prints</source>
        <translation>%1: das ist kein JSON (%2 bei Byte %3); geben Sie das JSON an, das --show --json ausgibt</translation>
    </message>
    <message>
        <source>%1: it holds an array, as --show --json prints for several ports; give the object of one port</source>
        <translation>%1: enthält ein Array, wie es --show --json für mehrere Anschlüsse ausgibt; geben Sie das Objekt eines Anschlusses an</translation>
    </message>
    <message>
        <source>%1: it holds no JSON object; give the JSON that --show --json prints</source>
        <translation>%1: enthält kein JSON-Objekt; geben Sie das JSON an, das --show --json ausgibt</translation>
    </message>
    <message>
        <source>Configures a QZ-4 Vexlin box attached to a serial port.</source>
        <translation>Konfiguriert eine QZ-4-Vexlin-Box an einer seriellen Schnittstelle.</translation>
    </message>
    <message>
        <source>%1: the box reports baud setting %2, which names no rate; give the rate with --baud</source>
        <translation>%1: Die Box meldet die Baud-Einstellung %2, die keine Rate nennt; geben Sie die Rate mit --baud an</translation>
    </message>
    <message>
        <source>%1 %2: sent %3, box reports %4</source>
        <translation>%1 %2: gesendet %3, Box meldet %4</translation>
    </message>
    <message>
        <source>%1 mask: sent 0x%2, box reports 0x%3</source>
        <translation>%1-Maske: gesendet 0x%2, Box meldet 0x%3</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>unknown (setting %1)</source>
        <translation>unbekannt (Einstellung %1)</translation>
    </message>
    <message>
        <source>Baud rate: </source>
        <translation>Baudrate: </translation>
    </message>
    <message>
        <source>%1 RTS %2 DTR %3
</source>
        <translation>%1 RTS %2 DTR %3
</translation>
    </message>
    <message>
        <source>Baud rate: sent %1, box reports %2</source>
        <translation>Baudrate: gesendet %1, Box meldet %2</translation>
    </message>
    <message>
        <source>The box</source>
        <translation>Die Box</translation>
    </message>
    <message>
        <source>: the box</source>
        <translation>: die Box</translation>
    </message>
    <message>
        <source>The settings were sent</source>
        <translation>Die Einstellungen wurden gesendet</translation>
    </message>
    <message>
        <source>: the settings were sent</source>
        <translation>: die Einstellungen wurden gesendet</translation>
    </message>
    <message>
        <source>%1; the box did not report back within %2.
</source>
        <translation>%1; die Box hat sich nicht innerhalb von %2 zurückgemeldet.
</translation>
    </message>
    <message>
        <source> reports the new settings.
</source>
        <translation> meldet die neuen Einstellungen.
</translation>
    </message>
    <message>
        <source> reports:
</source>
        <translation> meldet:
</translation>
    </message>
    <message>
        <source>Failed with exit status %1; the message is on standard error.
</source>
        <translation>Fehlgeschlagen (Exit-Status %1); die Meldung steht in der Standardfehlerausgabe.
</translation>
    </message>
    <message>
        <source>
Try &apos;qz4-setup --help&apos; for more information.</source>
        <translation>
Weitere Informationen erhalten Sie mit &apos;qz4-setup --help&apos;.</translation>
    </message>
    <message>
        <source>%1 not installed: %2 Give a port that --list shows.</source>
        <translation>%1 nicht installiert: %2 Geben Sie einen Anschluss an, den --list anzeigt.</translation>
    </message>
    <message>
        <source>no such file or folder.</source>
        <translation>Datei oder Ordner existiert nicht.</translation>
    </message>
    <message>
        <source>no serial port of this machine has that device now.</source>
        <translation>Keine serielle Schnittstelle dieses Rechners hat derzeit dieses Gerät.</translation>
    </message>
    <message>
        <source>: waiting </source>
        <translation>: warte </translation>
    </message>
    <message>
        <source>; Ctrl+C stops.
</source>
        <translation>; Ctrl+C bricht ab.
</translation>
    </message>
    <message>
        <source>%1 went away while waiting for %2: the server closed the connection or the network failed, and the port is closed. Check the station and its network, or give another --port.</source>
        <translation>%1 ist beim Warten auf %2 verschwunden: Der Server hat die Verbindung geschlossen oder das Netzwerk ist ausgefallen, und der Anschluss ist geschlossen. Prüfen Sie die Station und ihr Netzwerk, oder geben Sie ein anderes --port an.</translation>
    </message>
    <message>
        <source>%1 went away while waiting for %2: its device %3 hung up or was removed, and the port is closed. %4</source>
        <translation>%1 ist beim Warten auf %2 verschwunden: Sein Gerät %3 hat die Verbindung getrennt oder wurde entfernt, und der Anschluss ist geschlossen. %4</translation>
    </message>
    <message>
        <source>stopped by SIG%1; %2 closed</source>
        <translation>durch SIG%1 beendet; %2 geschlossen</translation>
    </message>
    <message>
        <source>%1: no report from the box within %2. Check that the box is switched on and its cable is in %1, or give it more time with --timeout.</source>
        <translation>%1: keine Meldung der Box innerhalb von %2. Prüfen Sie, ob die Box eingeschaltet ist und ihr Kabel in %1 steckt, oder geben Sie ihr mit --timeout mehr Zeit.</translation>
    </message>
    <message>
        <source>up to %1 for the box on %2 to report its settings</source>
        <translation>bis zu %1 darauf, dass die Box an %2 ihre Einstellungen meldet</translation>
    </message>
    <message>
        <source>the box&apos;s report</source>
        <translation>die Meldung der Box</translation>
    </message>
    <message>
        <source>up to %1 for the box on %2 to report its new settings</source>
        <translation>bis zu %1 darauf, dass die Box an %2 ihre neuen Einstellungen meldet</translation>
    </message>
    <message>
        <source>%1: the settings could not be sent: %2</source>
        <translation>%1: Die Einstellungen konnten nicht gesendet werden: %2</translation>
    </message>
    <message>
        <source>%1: the settings could not be sent: its device %2 took no bytes within %3.</source>
        <translation>%1: Die Einstellungen konnten nicht gesendet werden: Sein Gerät %2 hat innerhalb von %3 keine Bytes angenommen.</translation>
    </message>
    <message>
        <source>the box to report its new settings</source>
        <translation>die Meldung der neuen Einstellungen durch die Box</translation>
    </message>
    <message>
        <source>the settings to be sent</source>
        <translation>das Senden der Einstellungen</translation>
    </message>
    <message>
        <source>: the box reports other settings than were sent:</source>
        <translation>: Die Box meldet andere Einstellungen als gesendet:</translation>
    </message>
    <message>
        <source>the port to open</source>
        <translation>das Öffnen des Anschlusses</translation>
    </message>
    <message>
        <source>no serial port has that number now.</source>
        <translation>Derzeit hat keine serielle Schnittstelle diese Nummer.</translation>
    </message>
    <message>
        <source>--port &apos;%1&apos; and --port &apos;%2&apos; name the same port; give each port once</source>
        <translation>--port &apos;%1&apos; und --port &apos;%2&apos; nennen denselben Anschluss; geben Sie jeden Anschluss nur einmal an</translation>
    </message>
    <message>
        <source>on</source>
        <translation>ein</translation>
    </message>
    <message>
        <source>off</source>
        <translation>aus</translation>
    </message>
    <message>
        <source>Usage: qz4-setup                         start the setup window
       qz4-setup --list [--json]
       qz4-setup --discover [--json] [--timeout SECONDS]
       qz4-setup --port PORT... --show [--json] [--timeout SECONDS]
       qz4-setup --port PORT... --set [--from FILE] [--baud RATE] [--rts LIST]
                 [--dtr LIST] [--json] [--timeout SECONDS]
</source>
        <translation>Aufruf: qz4-setup                        startet das Einrichtungsfenster
        qz4-setup --list [--json]
        qz4-setup --discover [--json] [--timeout SECONDS]
        qz4-setup --port PORT... --show [--json] [--timeout SECONDS]
        qz4-setup --port PORT... --set [--from FILE] [--baud RATE]
                  [--rts LIST] [--dtr LIST] [--json] [--timeout SECONDS]
</translation>
    </message>
    <message>
        <source>Lists the ports that stations announce by mDNS (ser2net through Avahi), browsing for up to --timeout seconds (default 3).</source>
        <translation>Listet die Anschlüsse auf, die Stationen per mDNS ankündigen (ser2net über Avahi), und sucht dabei bis zu --timeout Sekunden lang (Vorgabe 3).</translation>
    </message>
    <message>
        <source>--discover lists the announced ports; it takes no --port</source>
        <translation>--discover listet die angekündigten Anschlüsse auf; es nimmt kein --port an</translation>
    </message>
    <message>
        <source>%1 goes with --set, not with --discover</source>
        <translation>%1 gehört zu --set, nicht zu --discover</translation>
    </message>
    <message>
        <source>No station announces a port.
</source>
        <translation>Keine Station kündigt einen Anschluss an.
</translation>
    </message>
    <message>
        <source>not supported: %1</source>
        <translation>nicht unterstützt: %1</translation>
    </message>
    <message>
        <source>mDNS discovery is off: %1</source>
        <translation>die mDNS-Suche ist abgeschaltet: %1</translation>
    </message>
    <message>
        <source>Address:     </source>
        <translation>Adresse:     </translation>
    </message>
    <message>
        <source>Resolves to: </source>
        <translation>Aufgelöst:   </translation>
    </message>
    <message>
        <source>Kind:        </source>
        <translation>Art:         </translation>
    </message>
    <message>
        <source>Station:     </source>
        <translation>Station:     </translation>
    </message>
    <message>
        <source>
PORT is a COM name as the window lists it (COM107, in any case; COM800 to
COM899 are the remote ports), its number (107), its device path
(/dev/ttyUSB7, or the link of a virtual port), or the address of a network
port: rfc2217://HOST:PORT (RFC 2217, which also sets the remote line) or
tcp://HOST:PORT (raw TCP), HOST a name, an IPv4 address or an IPv6 address
in brackets (tcp://[::1]:4001); rfc2217+tls:// and tcp+tls:// are the same
inside TLS, verified against the system&apos;s CAs or ?ca=FILE, with cert=FILE
and key=FILE for a station that asks for this computer&apos;s certificate,
name=NAME for the name its certificate carries and sha256=HEX to pin it,
joined by &amp;. mdns://NAME is the port a station announces by mDNS under
the name NAME (ser2net with mdns: true, seen through Avahi), resolved at
each open; the TLS parameters may follow it with name=NAME or sha256=HEX
(mdns://NAME?ca=FILE&amp;name=NAME), as anyone may announce a name, and then
the station must serve TLS. --discover lists the ports announced, with the
names and fingerprint of each TLS port&apos;s certificate (not verified); those
the remote-ports file does not name are COM850 to COM899, their numbers
following from their names: --show takes them, --set takes the mdns://
name or the file&apos;s entry. A network port gets 5 s to connect
and set up its line, or --timeout when that is shorter.
--port given more than once serves each box at the same time; the results
come in the order given, each under its port&apos;s name (--json: one array with
an object for each --port, one that failed with its &quot;error&quot;), and the exit
status is that of the first port that failed. The same port twice is refused.
--set --json says &quot;confirmed&quot;: true when the box reports the settings sent;
when it reports others, false, with &quot;differs&quot;.
LIST names the box&apos;s ports that get the line set: usb, com1, com2 and com3,
separated by commas (usb,com2), or none. A setting that --set is not given
keeps the value the box reports; a baud setting of the box that names no
rate needs --baud.
FILE holds the JSON object that --show --json prints for one port (- for
standard input); --set writes its baudIndex, rtsMask and dtrMask, and
--baud, --rts and --dtr given beside it win.
With any option but Qt&apos;s own (-platform, -style, ...) the window does not
start and no display is needed.

Exit status:
  0    done; for --set also when the box did not report back
  1    any other failure
  2    a bad command line; nothing was opened or sent (for --set without
       --baud to a box whose baud setting names no rate: nothing was sent)
  3    no such port, or the port went away while in use (a network port:
       its connection closed)
  4    the port is in use by another program
  5    permission denied to open the port
  6    no report from the box within the timeout
  7    the box reported other settings than were sent
  8    the network port cannot be reached: its host name is not found, the
       connection is refused or not answered in time, or the server refuses
       a setting of the line; an mdns:// name that is not announced in
       time; for --discover, no Avahi daemon answers
  9    the station&apos;s identity could not be verified, or it refused this
       computer&apos;s certificate (a TLS address)
  130  stopped by SIGINT (Ctrl+C), 143 by SIGTERM; every port is closed
</source>
        <translation>
PORT ist ein COM-Name, wie ihn das Fenster aufführt (COM107, in beliebiger
Schreibweise; COM800 bis COM899 sind die entfernten Anschlüsse), seine Nummer
(107), sein Gerätepfad (/dev/ttyUSB7 oder der Link eines virtuellen
Anschlusses) oder die Adresse eines Netzwerkanschlusses: rfc2217://HOST:PORT
(RFC 2217, das auch die entfernte Leitung einstellt) oder tcp://HOST:PORT
(raw TCP), wobei HOST ein Name, eine IPv4-Adresse oder eine IPv6-Adresse in
eckigen Klammern ist (tcp://[::1]:4001); rfc2217+tls:// und tcp+tls:// sind
dasselbe innerhalb von TLS, verifiziert gegen die CAs des Systems oder
?ca=FILE, mit cert=FILE und key=FILE für eine Station, die das Zertifikat
dieses Rechners verlangt, name=NAME für den Namen, den ihr Zertifikat trägt,
und sha256=HEX, um es festzulegen, verbunden durch &amp;. mdns://NAME ist der
Anschluss, den eine Station per mDNS unter dem Namen NAME ankündigt (ser2net
mit mdns: true, gesehen über Avahi), bei jedem Öffnen neu aufgelöst; die
TLS-Parameter dürfen mit name=NAME oder sha256=HEX folgen
(mdns://NAME?ca=FILE&amp;name=NAME), da jeder einen Namen ankündigen kann, und dann
muss die Station TLS bedienen. --discover listet die angekündigten Anschlüsse
auf, mit den Namen und dem Fingerabdruck des Zertifikats jedes TLS-Anschlusses
(nicht verifiziert); die, welche die Datei der entfernten Anschlüsse nicht
nennt, sind COM850 bis COM899, ihre Nummern folgen aus ihren Namen: --show
nimmt sie, --set nimmt den mdns://-Namen oder den Eintrag der Datei. Ein Netzwerkanschluss hat 5 s Zeit, sich zu
verbinden und seine Leitung einzurichten, oder die Zeit von --timeout, wenn
diese kürzer ist.
Wird --port mehrmals angegeben, wird jede Box gleichzeitig bedient; die
Ergebnisse erscheinen in der angegebenen Reihenfolge, jedes unter dem Namen
seines Anschlusses (--json: ein Array mit einem Objekt für jedes --port, ein
fehlgeschlagenes mit seinem &quot;error&quot;), und der Exit-Status ist der des ersten
fehlgeschlagenen Anschlusses. Derselbe Anschluss zweimal wird abgelehnt.
--set --json meldet &quot;confirmed&quot;: true, wenn die Box die gesendeten
Einstellungen meldet; meldet sie andere, false, mit &quot;differs&quot;.
LIST nennt die Anschlüsse der Box, deren Leitung gesetzt wird: usb, com1,
com2 und com3, durch Kommas getrennt (usb,com2), oder none. Eine Einstellung,
die --set nicht erhält, behält den Wert, den die Box meldet; eine
Baud-Einstellung der Box, die keine Rate nennt, braucht --baud.
FILE enthält das JSON-Objekt, das --show --json für einen Anschluss ausgibt
(- für die Standardeingabe); --set schreibt dessen baudIndex, rtsMask und
dtrMask, und daneben angegebene --baud, --rts und --dtr haben Vorrang.
Mit jeder Option außer Qts eigenen (-platform, -style, ...) startet das
Fenster nicht, und es wird keine Anzeige benötigt.

Exit-Status:
  0    erledigt; bei --set auch, wenn sich die Box nicht zurückgemeldet hat
  1    jeder andere Fehler
  2    eine fehlerhafte Befehlszeile; nichts wurde geöffnet oder gesendet (bei
       --set ohne --baud an eine Box, deren Baud-Einstellung keine Rate
       nennt: nichts wurde gesendet)
  3    kein solcher Anschluss, oder der Anschluss verschwand während der
       Benutzung (ein Netzwerkanschluss: seine Verbindung wurde geschlossen)
  4    der Anschluss ist von einem anderen Programm belegt
  5    keine Berechtigung, den Anschluss zu öffnen
  6    keine Meldung der Box innerhalb der Wartezeit
  7    die Box meldete andere Einstellungen als gesendet
  8    der Netzwerkanschluss ist nicht erreichbar: sein Hostname wird nicht
       gefunden, die Verbindung wird abgelehnt oder nicht rechtzeitig
       beantwortet, oder der Server lehnt eine Einstellung der Leitung ab; ein
       mdns://-Name wird nicht rechtzeitig angekündigt; bei --discover
       antwortet kein Avahi-Daemon
  9    die Identität der Station konnte nicht verifiziert werden, oder sie hat
       das Zertifikat dieses Rechners abgelehnt (eine TLS-Adresse)
  130  beendet durch SIGINT (Ctrl+C), 143 durch SIGTERM; jeder Anschluss wird
       geschlossen
</translation>
    </message>
    <message>
        <source>The port of the box: COM107, 107, a device path, rfc2217://HOST:PORT, tcp://HOST:PORT or mdns://NAME; once for each box.</source>
        <translation>Der Anschluss der Box: COM107, 107, ein Gerätepfad, rfc2217://HOST:PORT, tcp://HOST:PORT oder mdns://NAME; einmal für jede Box.</translation>
    </message>
    <message>
        <source>--port &apos;%1&apos;: give a COM name (COM107), its number (107), a device path (/dev/ttyUSB7) or a network address (rfc2217://HOST:PORT, tcp://HOST:PORT, mdns://NAME)</source>
        <translation>--port &apos;%1&apos;: Geben Sie einen COM-Namen (COM107), seine Nummer (107), einen Gerätepfad (/dev/ttyUSB7) oder eine Netzwerkadresse (rfc2217://HOST:PORT, tcp://HOST:PORT, mdns://NAME) an</translation>
    </message>
    <message>
        <source>say what to do: --list, --discover, --show or --set</source>
        <translation>geben Sie an, was zu tun ist: --list, --discover, --show oder --set</translation>
    </message>
    <message>
        <source>Station: %1, port %2, %3
</source>
        <translation>Station: %1, Port %2, %3
</translation>
    </message>
    <message>
        <source>verified</source>
        <translation>verifiziert</translation>
    </message>
    <message>
        <source>not verified</source>
        <translation>nicht verifiziert</translation>
    </message>
    <message>
        <source>Certificate: </source>
        <translation>Zertifikat: </translation>
    </message>
    <message>
        <source>%1 (not verified: check it, then give name= or sha256=)</source>
        <translation>%1 (nicht verifiziert: prüfen Sie es, dann geben Sie name= oder sha256= an)</translation>
    </message>
    <message>
        <source>SHA-256:     </source>
        <translation>SHA-256:     </translation>
    </message>
    <message>
        <source>not read: %1</source>
        <translation>nicht gelesen: %1</translation>
    </message>
    <message>
        <source>The station sent nothing at all: if it serves this port over TLS only, use tcp+tls://.</source>
        <translation>Die Station hat gar nichts gesendet: Bedient sie diesen Anschluss nur über TLS, verwenden Sie tcp+tls://.</translation>
    </message>
    <message>
        <source>--set does not take %1: its number only follows from the name &apos;%2&apos; that a station announces, and anyone on the network can announce a name that takes it. Give --port %3, or an entry of your own in the remote-ports file.</source>
        <translation>--set nimmt %1 nicht: Seine Nummer folgt nur aus dem Namen &apos;%2&apos;, den eine Station ankündigt, und jeder im Netzwerk kann einen Namen ankündigen, der sie erhält. Geben Sie --port %3 an oder einen eigenen Eintrag in der Datei der entfernten Anschlüsse.</translation>
    </message>
    <message numerus="yes">
        <source>%n announced port(s) have no COM number: COM%1 to COM%2 are all taken. Reach them by --port mdns://NAME (--discover lists the names), or give them numbers of your own in the remote-ports file.</source>
        <translation>
            <numerusform>%n angekündigter Anschluss hat keine COM-Nummer: COM%1 bis COM%2 sind alle vergeben. Erreichen Sie ihn mit --port mdns://NAME (--discover listet die Namen auf), oder geben Sie ihm eine eigene Nummer in der Datei der entfernten Anschlüsse.</numerusform>
            <numerusform>%n angekündigte Anschlüsse haben keine COM-Nummer: COM%1 bis COM%2 sind alle vergeben. Erreichen Sie sie mit --port mdns://NAME (--discover listet die Namen auf), oder geben Sie ihnen eigene Nummern in der Datei der entfernten Anschlüsse.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DisplayCheck</name>
    <message>
        <source>no display to open the window on: neither an X server (DISPLAY) nor a Wayland compositor (WAYLAND_DISPLAY) answers. The command line needs no display: see qz4-setup --help</source>
        <translation>keine Anzeige, auf der sich das Fenster öffnen lässt: Weder ein X-Server (DISPLAY) noch ein Wayland-Compositor (WAYLAND_DISPLAY) antwortet. Die Befehlszeile braucht keine Anzeige: siehe qz4-setup --help</translation>
    </message>
</context>
<context>
    <name>NetworkAddress</name>
    <message>
        <source>RFC 2217</source>
        <translation>RFC 2217</translation>
    </message>
    <message>
        <source>raw TCP</source>
        <translation>raw TCP</translation>
    </message>
    <message>
        <source>an IPv6 address is written in brackets: [::1]:PORT</source>
        <translation>eine IPv6-Adresse wird in eckigen Klammern geschrieben: [::1]:PORT</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is no IPv6 address</source>
        <translation>&apos;%1&apos; ist keine IPv6-Adresse</translation>
    </message>
    <message>
        <source>the address names no port: HOST:PORT</source>
        <translation>die Adresse nennt keinen Port: HOST:PORT</translation>
    </message>
    <message>
        <source>the address names no host</source>
        <translation>die Adresse nennt keinen Host</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is no host name</source>
        <translation>&apos;%1&apos; ist kein Hostname</translation>
    </message>
    <message>
        <source>the port is a number from 1 to 65535</source>
        <translation>der Port ist eine Zahl von 1 bis 65535</translation>
    </message>
    <message>
        <source>RFC 2217 over TLS</source>
        <translation>RFC 2217 über TLS</translation>
    </message>
    <message>
        <source>raw TCP over TLS</source>
        <translation>raw TCP über TLS</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is no parameter of an address: ca, cert, key, name and sha256 are</source>
        <translation>&apos;%1&apos; ist kein Parameter einer Adresse: Die Parameter sind ca, cert, key, name und sha256</translation>
    </message>
    <message>
        <source>&apos;%1&apos; goes with a TLS address (rfc2217+tls:// or tcp+tls://)</source>
        <translation>&apos;%1&apos; gehört zu einer TLS-Adresse (rfc2217+tls:// oder tcp+tls://)</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is given more than once</source>
        <translation>&apos;%1&apos; ist mehr als einmal angegeben</translation>
    </message>
    <message>
        <source>&apos;%1&apos; needs a value: %1=...</source>
        <translation>&apos;%1&apos; braucht einen Wert: %1=...</translation>
    </message>
    <message>
        <source>sha256 &apos;%1&apos; is no SHA-256 fingerprint: 64 hex digits, colons allowed between pairs</source>
        <translation>sha256 &apos;%1&apos; ist kein SHA-256-Fingerabdruck: 64 Hexadezimalziffern, Doppelpunkte zwischen den Paaren erlaubt</translation>
    </message>
    <message>
        <source>cert and key go together: give both or neither</source>
        <translation>cert und key gehören zusammen: Geben Sie beide oder keinen von beiden an</translation>
    </message>
    <message>
        <source>&apos;%&apos; in a name is followed by two hex digits, as in %20</source>
        <translation>auf &apos;%&apos; folgen in einem Namen zwei Hexadezimalziffern, wie in %20</translation>
    </message>
    <message>
        <source>the address names no announced port: mdns://NAME</source>
        <translation>die Adresse nennt keinen angekündigten Anschluss: mdns://NAME</translation>
    </message>
    <message>
        <source>an announced name is at most %1 bytes long</source>
        <translation>ein angekündigter Name ist höchstens %1 Bytes lang</translation>
    </message>
    <message>
        <source>the name is not UTF-8</source>
        <translation>der Name ist kein UTF-8</translation>
    </message>
    <message>
        <source>the name holds a NUL (%00)</source>
        <translation>der Name enthält ein NUL (%00)</translation>
    </message>
    <message>
        <source>announced by mDNS</source>
        <translation>per mDNS angekündigt</translation>
    </message>
    <message>
        <source>an address starts with rfc2217://, tcp://, rfc2217+tls://, tcp+tls:// or mdns://</source>
        <translation>eine Adresse beginnt mit rfc2217://, tcp://, rfc2217+tls://, tcp+tls:// oder mdns://</translation>
    </message>
    <message>
        <source>an announced port&apos;s certificate is checked against a name or a pin, as anyone may announce the name: add name=NAME (the name its certificate carries) or sha256=HEX (its fingerprint, as qz4-setup --discover shows it)</source>
        <translation>das Zertifikat eines angekündigten Ports wird gegen einen Namen oder einen Fingerabdruck geprüft, denn jeder kann den Namen ankündigen: fügen Sie name=NAME (den Namen in seinem Zertifikat) oder sha256=HEX (seinen Fingerabdruck, wie qz4-setup --discover ihn zeigt) hinzu</translation>
    </message>
</context>
<context>
    <name>NetworkLine</name>
    <message>
        <source>%1 did not answer within %2 s. Check that the station is on the network and its serial-to-network server runs.</source>
        <translation>%1 hat nicht innerhalb von %2 s geantwortet. Prüfen Sie, ob die Station im Netzwerk ist und ihr Seriell-Netzwerk-Server läuft.</translation>
    </message>
    <message>
        <source>The server at %1 does not offer RFC 2217 port control, so the line cannot be set. Use a tcp:// address for a raw TCP port.</source>
        <translation>Der Server unter %1 bietet keine Anschlusssteuerung nach RFC 2217, daher kann die Leitung nicht eingestellt werden. Verwenden Sie für einen Anschluss mit raw TCP eine tcp://-Adresse.</translation>
    </message>
    <message>
        <source>The server at %1 set %2, so the line cannot talk to the box.</source>
        <translation>Der Server unter %1 hat %2 eingestellt, daher kann die Leitung nicht mit der Box kommunizieren.</translation>
    </message>
    <message>
        <source>The host name of %1 is not found. Check the address, and that this machine can resolve it.</source>
        <translation>Der Hostname von %1 wurde nicht gefunden. Prüfen Sie die Adresse und ob dieser Rechner ihn auflösen kann.</translation>
    </message>
    <message>
        <source>%1 refused the connection: no serial-to-network server listens there. Check the port number, and that the server runs at the station.</source>
        <translation>%1 hat die Verbindung abgelehnt: Dort wartet kein Seriell-Netzwerk-Server. Prüfen Sie die Portnummer und ob der Server auf der Station läuft.</translation>
    </message>
    <message>
        <source>The connection to %1 failed: %2.</source>
        <translation>Die Verbindung zu %1 ist fehlgeschlagen: %2.</translation>
    </message>
    <message>
        <source>The server at %1 says its port is in use by another client; it serves one at a time.</source>
        <translation>Der Server unter %1 meldet, dass sein Anschluss von einem anderen Client belegt ist; er bedient jeweils nur einen.</translation>
    </message>
    <message>
        <source>The server at %1 closed the connection before the line was set up.</source>
        <translation>Der Server unter %1 hat die Verbindung geschlossen, bevor die Leitung eingerichtet war.</translation>
    </message>
    <message>
        <source>The connection to %1 ended.</source>
        <translation>Die Verbindung zu %1 wurde beendet.</translation>
    </message>
    <message>
        <source>The TLS handshake did not complete: the server may not speak TLS; for a station that serves without TLS, use %1.</source>
        <translation>Der TLS-Handshake wurde nicht abgeschlossen: Der Server spricht vielleicht kein TLS; verwenden Sie für eine Station, die ohne TLS arbeitet, %1.</translation>
    </message>
    <message>
        <source>The server at %1 stopped answering: no answer within %2 s.</source>
        <translation>Der Server unter %1 antwortet nicht mehr: keine Antwort innerhalb von %2 s.</translation>
    </message>
    <message>
        <source>The certificate of %1 is not the one pinned: its SHA-256 is %2 (subject %3), the address pins %4. If the station&apos;s certificate was renewed, pin the new one.</source>
        <translation>Das Zertifikat von %1 ist nicht das festgelegte: Sein SHA-256 ist %2 (Inhaber %3), die Adresse legt %4 fest. Wurde das Zertifikat der Station erneuert, legen Sie das neue fest.</translation>
    </message>
    <message>
        <source>The certificate of %1 has expired: it was valid from %2 to %3 (subject %4, SHA-256 %5).</source>
        <translation>Das Zertifikat von %1 ist abgelaufen: Es war von %2 bis %3 gültig (Inhaber %4, SHA-256 %5).</translation>
    </message>
    <message>
        <source>The certificate of %1 is not valid yet: it is valid from %2 to %3 (subject %4). Check this computer&apos;s clock.</source>
        <translation>Das Zertifikat von %1 ist noch nicht gültig: Es gilt von %2 bis %3 (Inhaber %4). Prüfen Sie die Uhr dieses Rechners.</translation>
    </message>
    <message>
        <source>The certificate of %1 is for %2, not for &apos;%3&apos;. If that is the station, add name=NAME with the name its certificate carries to the address.</source>
        <translation>Das Zertifikat von %1 ist für %2 ausgestellt, nicht für &apos;%3&apos;. Wenn das die Station ist, ergänzen Sie die Adresse um name=NAME mit dem Namen, den ihr Zertifikat trägt.</translation>
    </message>
    <message>
        <source>The certificate of %1 is not vouched for by a trusted CA (%2): subject %3, issuer %4, SHA-256 %5. Give the CA that signed it with ca=FILE, or pin this certificate with sha256=%5 once you have checked the fingerprint with the station&apos;s keeper.</source>
        <translation>Für das Zertifikat von %1 bürgt keine vertrauenswürdige CA (%2): Inhaber %3, Aussteller %4, SHA-256 %5. Geben Sie mit ca=FILE die CA an, die es signiert hat, oder legen Sie dieses Zertifikat mit sha256=%5 fest, sobald Sie den Fingerabdruck mit dem Betreuer der Station abgeglichen haben.</translation>
    </message>
    <message>
        <source>It did not answer as an RFC 2217 or raw TCP server does: if the station serves TLS, use %1.</source>
        <translation>Er hat nicht wie ein Server für RFC 2217 oder raw TCP geantwortet: Wenn die Station TLS anbietet, verwenden Sie %1.</translation>
    </message>
    <message>
        <source>The station at %1 asks for this computer&apos;s certificate, and none is given: add cert=FILE&amp;key=FILE to the address.</source>
        <translation>Die Station unter %1 verlangt das Zertifikat dieses Rechners, und es ist keines angegeben: Ergänzen Sie die Adresse um cert=FILE&amp;key=FILE.</translation>
    </message>
    <message>
        <source>The station at %1 refused this computer&apos;s certificate %2: it closed the connection right after the TLS handshake. Ask the station&apos;s keeper to allow that certificate for its name.</source>
        <translation>Die Station unter %1 hat das Zertifikat %2 dieses Rechners abgelehnt: Sie hat die Verbindung gleich nach dem TLS-Handshake geschlossen. Bitten Sie den Betreuer der Station, dieses Zertifikat für ihren Namen zuzulassen.</translation>
    </message>
    <message>
        <source>The TLS handshake with %1 failed (%2): the server there may not speak TLS. For a station that serves without TLS, use %3.</source>
        <translation>Der TLS-Handshake mit %1 ist fehlgeschlagen (%2): Der Server dort spricht vielleicht kein TLS. Verwenden Sie für eine Station, die ohne TLS arbeitet, %3.</translation>
    </message>
    <message>
        <source>The station at %1 presents a chain of %2 certificates: too long, a station&apos;s chain holds at most %3 (subject %4).</source>
        <translation>Die Station unter %1 legt eine Kette von %2 Zertifikaten vor: zu lang, die Kette einer Station umfasst höchstens %3 (Inhaber %4).</translation>
    </message>
    <message>
        <source>The station at %1 closed the connection right after the TLS handshake, without a word: it most likely asks for this computer&apos;s certificate (add cert=FILE&amp;key=FILE to the address), or cannot open its serial port.</source>
        <translation>Die Station unter %1 hat die Verbindung gleich nach dem TLS-Handshake wortlos geschlossen: Sie verlangt wahrscheinlich das Zertifikat dieses Rechners (ergänzen Sie die Adresse um cert=FILE&amp;key=FILE), oder sie kann ihre serielle Schnittstelle nicht öffnen.</translation>
    </message>
    <message>
        <source>The TLS handshake with %1 failed: %2.</source>
        <translation>Der TLS-Handshake mit %1 ist fehlgeschlagen: %2.</translation>
    </message>
    <message>
        <source>No station announced %1 within %2 s. Check that the station is on the network, runs Avahi and announces the port (mdns: true in ser2net&apos;s configuration); qz4-setup --discover lists the ports announced.</source>
        <translation>Keine Station hat %1 innerhalb von %2 s angekündigt. Prüfen Sie, ob die Station im Netzwerk ist, Avahi ausführt und den Anschluss ankündigt (mdns: true in der Konfiguration von ser2net); qz4-setup --discover listet die angekündigten Anschlüsse auf.</translation>
    </message>
    <message>
        <source>%1 cannot be reached: %2.</source>
        <translation>%1 ist nicht erreichbar: %2.</translation>
    </message>
    <message>
        <source>%1 is announced with a connection this program does not speak: %2.</source>
        <translation>%1 wird mit einer Verbindung angekündigt, die dieses Programm nicht spricht: %2.</translation>
    </message>
    <message>
        <source>%1 asks for TLS, but the station announces it as %2, without TLS; it is not opened.</source>
        <translation>%1 verlangt TLS, aber die Station kündigt den Anschluss als %2 an, ohne TLS; er wird nicht geöffnet.</translation>
    </message>
    <message>
        <source>The certificate of %1 is for %2, and carries no IP address entry for %3: an IP address counts only there. If that is the station, add name=NAME with the name its certificate carries to the address.</source>
        <translation>Das Zertifikat von %1 gilt für %2 und enthält keinen IP-Adress-Eintrag für %3: Eine IP-Adresse zählt nur dort. Ist das die Station, fügen Sie der Adresse name=NAME mit dem Namen hinzu, den ihr Zertifikat trägt.</translation>
    </message>
</context>
<context>
    <name>OpenFailure</name>
    <message>
        <source> not installed</source>
        <translation> nicht installiert</translation>
    </message>
    <message>
        <source> already in use</source>
        <translation> bereits belegt</translation>
    </message>
    <message>
        <source> cannot be reached</source>
        <translation> nicht erreichbar</translation>
    </message>
    <message>
        <source>COM </source>
        <translation>COM </translation>
    </message>
    <message>
        <source> not verified</source>
        <translation> nicht verifiziert</translation>
    </message>
</context>
<context>
    <name>PortDetails</name>
    <message>
        <source>Network port %1 (%2)</source>
        <translation>Netzwerkanschluss %1 (%2)</translation>
    </message>
    <message>
        <source>Server: </source>
        <translation>Server: </translation>
    </message>
    <message>
        <source>Connected to </source>
        <translation>Verbunden mit </translation>
    </message>
    <message>
        <source>Its number is the one the remote-ports file gives it.</source>
        <translation>Seine Nummer ist die, die ihm die Datei der entfernten Anschlüsse gibt.</translation>
    </message>
    <message>
        <source> → </source>
        <translation> → </translation>
    </message>
    <message>
        <source>Virtual port</source>
        <translation>Virtueller Anschluss</translation>
    </message>
    <message>
        <source>Driver: </source>
        <translation>Treiber: </translation>
    </message>
    <message>
        <source>USB </source>
        <translation>USB </translation>
    </message>
    <message>
        <source>Serial number: </source>
        <translation>Seriennummer: </translation>
    </message>
    <message>
        <source>USB port: </source>
        <translation>USB-Anschluss: </translation>
    </message>
    <message>
        <source>Its number follows from the link&apos;s name and does not move.</source>
        <translation>Seine Nummer ergibt sich aus dem Namen des Links und ändert sich nicht.</translation>
    </message>
    <message>
        <source>USB adapters are numbered in the order the kernel names them; this one has no serial number, so only the USB port it is plugged into tells it apart.</source>
        <translation>USB-Adapter werden in der Reihenfolge nummeriert, in der der Kernel sie benennt; dieser hat keine Seriennummer, daher unterscheidet ihn nur der USB-Anschluss, in dem er steckt.</translation>
    </message>
    <message>
        <source>USB adapters are numbered in the order the kernel names them; the serial number tells two of them apart.</source>
        <translation>USB-Adapter werden in der Reihenfolge nummeriert, in der der Kernel sie benennt; die Seriennummer hält zwei von ihnen auseinander.</translation>
    </message>
    <message>
        <source>Its number follows from its kernel name and does not move.</source>
        <translation>Seine Nummer ergibt sich aus seinem Kernelnamen und ändert sich nicht.</translation>
    </message>
    <message>
        <source>Its number follows from its kernel name&apos;s place in name order among the ports outside the known families, so it moves when such a port comes or goes.</source>
        <translation>Seine Nummer ergibt sich aus der Stelle seines Kernelnamens in der Namensreihenfolge unter den Anschlüssen außerhalb der bekannten Familien, daher ändert sie sich, wenn ein solcher Anschluss hinzukommt oder wegfällt.</translation>
    </message>
    <message>
        <source>serial </source>
        <translation>Seriennr. </translation>
    </message>
    <message>
        <source>, serial </source>
        <translation>, Seriennr. </translation>
    </message>
    <message>
        <source>virtual port</source>
        <translation>virtueller Anschluss</translation>
    </message>
    <message>
        <source> UTC</source>
        <translation> UTC</translation>
    </message>
    <message>
        <source>Encrypted: </source>
        <translation>Verschlüsselt: </translation>
    </message>
    <message>
        <source>Station certificate: </source>
        <translation>Zertifikat der Station: </translation>
    </message>
    <message>
        <source>Issued by: </source>
        <translation>Ausgestellt von: </translation>
    </message>
    <message>
        <source>Valid until: </source>
        <translation>Gültig bis: </translation>
    </message>
    <message>
        <source>SHA-256: </source>
        <translation>SHA-256: </translation>
    </message>
    <message>
        <source>Raw TCP cannot tell a station that stops answering from a quiet one: only a connection the station closes shows that it is gone.</source>
        <translation>Raw TCP kann eine Station, die nicht mehr antwortet, nicht von einer stillen unterscheiden: Nur eine Verbindung, die die Station schließt, zeigt, dass sie weg ist.</translation>
    </message>
    <message>
        <source>Announced by mDNS as %1: %2</source>
        <translation>Per mDNS angekündigt als %1: %2</translation>
    </message>
    <message>
        <source>Not supported: </source>
        <translation>Nicht unterstützt: </translation>
    </message>
    <message>
        <source>Resolves to </source>
        <translation>Aufgelöst zu </translation>
    </message>
    <message>
        <source>Station: </source>
        <translation>Station: </translation>
    </message>
    <message>
        <source>Its number follows from its announced name, the same at each run.</source>
        <translation>Seine Nummer ergibt sich aus seinem angekündigten Namen und ist bei jedem Start dieselbe.</translation>
    </message>
    <message>
        <source>Connected to %1, port %2: %3</source>
        <translation>Verbunden mit %1, Port %2: %3</translation>
    </message>
    <message>
        <source>verified</source>
        <translation>geprüft</translation>
    </message>
    <message>
        <source>not verified</source>
        <translation>nicht geprüft</translation>
    </message>
    <message>
        <source> (not supported: %1)</source>
        <translation> (nicht unterstützt: %1)</translation>
    </message>
    <message>
        <source> (not resolved yet)</source>
        <translation> (noch nicht aufgelöst)</translation>
    </message>
</context>
<context>
    <name>PortErrors</name>
    <message>
        <source>Plug the device in again, or pick another port.</source>
        <translation>Stecken Sie das Gerät wieder ein, oder wählen Sie einen anderen Anschluss.</translation>
    </message>
</context>
<context>
    <name>PortHolder</name>
    <message>
        <source>process %1</source>
        <translation>Prozess %1</translation>
    </message>
    <message>
        <source>%1 (pid %2)</source>
        <translation>%1 (PID %2)</translation>
    </message>
    <message>
        <source> through the lock file </source>
        <translation> über die Sperrdatei </translation>
    </message>
</context>
<context>
    <name>PortListProvider</name>
    <message>
        <source>Disable</source>
        <translation>Deaktivieren</translation>
    </message>
</context>
<context>
    <name>RemotePorts</name>
    <message>
        <source>COM%1 to COM%2</source>
        <translation>COM%1 bis COM%2</translation>
    </message>
    <message>
        <source>%1 line %2: %3; line skipped</source>
        <translation>%1, Zeile %2: %3; Zeile übersprungen</translation>
    </message>
    <message>
        <source>the line is longer than %1 bytes</source>
        <translation>die Zeile ist länger als %1 Bytes</translation>
    </message>
    <message>
        <source>the line is not UTF-8 text: %1</source>
        <translation>die Zeile ist kein UTF-8-Text: %1</translation>
    </message>
    <message>
        <source>the line holds control characters: %1</source>
        <translation>die Zeile enthält Steuerzeichen: %1</translation>
    </message>
    <message>
        <source>%1 is no port name: a line reads COM&lt;n&gt; ADDRESS [description], with n from %2 to %3</source>
        <translation>%1 ist kein Anschlussname: Eine Zeile lautet COM&lt;n&gt; ADRESSE [Beschreibung], mit n von %2 bis %3</translation>
    </message>
    <message>
        <source>%1 is outside %2</source>
        <translation>%1 liegt außerhalb von %2</translation>
    </message>
    <message>
        <source>%1 has no address: rfc2217://HOST:PORT or tcp://HOST:PORT follows the port&apos;s name</source>
        <translation>%1 hat keine Adresse: Auf den Namen des Anschlusses folgt rfc2217://HOST:PORT oder tcp://HOST:PORT</translation>
    </message>
    <message>
        <source>%1 is no address: %2</source>
        <translation>%1 ist keine Adresse: %2</translation>
    </message>
    <message>
        <source>%1 is given on line %2 already</source>
        <translation>%1 ist bereits in Zeile %2 angegeben</translation>
    </message>
    <message>
        <source>its symbolic links go round in a loop</source>
        <translation>ihre symbolischen Links bilden eine Schleife</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>a folder on its path is a file</source>
        <translation>ein Ordner in ihrem Pfad ist eine Datei</translation>
    </message>
    <message>
        <source>it is a symbolic link to nothing</source>
        <translation>sie ist ein symbolischer Link ins Leere</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2; no remote ports are listed</source>
        <translation>%1 kann nicht gelesen werden: %2; es werden keine entfernten Anschlüsse aufgeführt</translation>
    </message>
    <message>
        <source>%1 is ignored: %2</source>
        <translation>%1 wird ignoriert: %2</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>sie ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>it decides where your box&apos;s traffic goes, so only a file of your own counts that no one else may write</source>
        <translation>sie bestimmt, wohin der Datenverkehr Ihrer Box geht, daher zählt nur eine eigene Datei, die niemand sonst schreiben darf</translation>
    </message>
    <message>
        <source>it belongs to user %1, not to you; %2</source>
        <translation>sie gehört dem Benutzer %1, nicht Ihnen; %2</translation>
    </message>
    <message>
        <source>group or others may write it (mode %1); %2. Run: chmod go-w %3</source>
        <translation>Gruppe oder andere dürfen sie schreiben (Modus %1); %2. Führen Sie aus: chmod go-w %3</translation>
    </message>
    <message>
        <source>it is larger than %1 KiB</source>
        <translation>sie ist größer als %1 KiB</translation>
    </message>
</context>
<context>
    <name>SerialPortMap</name>
    <message>
        <source>so the virtual ports in it are ignored</source>
        <translation>daher werden die virtuellen Anschlüsse darin ignoriert</translation>
    </message>
    <message>
        <source>so the virtual ports in %1 are ignored</source>
        <translation>daher werden die virtuellen Anschlüsse in %1 ignoriert</translation>
    </message>
    <message>
        <source>remove it and make it again with install -d -m 700 %1</source>
        <translation>entfernen Sie ihn und legen Sie ihn mit install -d -m 700 %1 neu an</translation>
    </message>
    <message>
        <source>%1 is open to group or others, %2; run chmod 700 %1</source>
        <translation>%1 ist für Gruppe oder andere offen, %2; führen Sie chmod 700 %1 aus</translation>
    </message>
    <message>
        <source>%1 belongs to another user, %2; %3</source>
        <translation>%1 gehört einem anderen Benutzer, %2; %3</translation>
    </message>
    <message>
        <source>set XDG_RUNTIME_DIR to a folder of your own</source>
        <translation>setzen Sie XDG_RUNTIME_DIR auf einen eigenen Ordner</translation>
    </message>
    <message>
        <source>%1 is a symbolic link or a file, not a folder, %2; %3</source>
        <translation>%1 ist ein symbolischer Link oder eine Datei, kein Ordner, %2; %3</translation>
    </message>
    <message>
        <source>set XDG_RUNTIME_DIR to the folder itself</source>
        <translation>setzen Sie XDG_RUNTIME_DIR auf den Ordner selbst</translation>
    </message>
    <message>
        <source>%1 cannot be looked at (%2), %3</source>
        <translation>%1 kann nicht untersucht werden (%2), %3</translation>
    </message>
    <message>
        <source>XDG_RUNTIME_DIR is not set; virtual ports are looked for in %1</source>
        <translation>XDG_RUNTIME_DIR ist nicht gesetzt; virtuelle Anschlüsse werden in %1 gesucht</translation>
    </message>
</context>
<context>
    <name>SetupWindow</name>
    <message>
        <source>Communications</source>
        <translation>Kommunikation</translation>
    </message>
    <message>
        <source>No port open</source>
        <translation>Kein Anschluss offen</translation>
    </message>
    <message>
        <source>Available Ports</source>
        <translation>Verfügbare Anschlüsse</translation>
    </message>
    <message>
        <source>Available ports</source>
        <translation>Verfügbare Anschlüsse</translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation>Konfiguration</translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation>Baudrate</translation>
    </message>
    <message>
        <source>Baud rate</source>
        <translation>Baudrate</translation>
    </message>
    <message>
        <source>USB</source>
        <translation>USB</translation>
    </message>
    <message>
        <source>USB RTS</source>
        <translation>USB RTS</translation>
    </message>
    <message>
        <source>RTS</source>
        <translation>RTS</translation>
    </message>
    <message>
        <source>USB DTR</source>
        <translation>USB DTR</translation>
    </message>
    <message>
        <source>DTR</source>
        <translation>DTR</translation>
    </message>
    <message>
        <source>COM 1</source>
        <translation>COM 1</translation>
    </message>
    <message>
        <source>COM 1 RTS</source>
        <translation>COM 1 RTS</translation>
    </message>
    <message>
        <source>COM 1 DTR</source>
        <translation>COM 1 DTR</translation>
    </message>
    <message>
        <source>COM 2</source>
        <translation>COM 2</translation>
    </message>
    <message>
        <source>COM 2 RTS</source>
        <translation>COM 2 RTS</translation>
    </message>
    <message>
        <source>COM 2 DTR</source>
        <translation>COM 2 DTR</translation>
    </message>
    <message>
        <source>COM 3</source>
        <translation>COM 3</translation>
    </message>
    <message>
        <source>COM 3 RTS</source>
        <translation>COM 3 RTS</translation>
    </message>
    <message>
        <source>COM 3 DTR</source>
        <translation>COM 3 DTR</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Data Updated</source>
        <translation>Daten aktualisiert</translation>
    </message>
    <message>
        <source>Terminal</source>
        <translation>Terminal</translation>
    </message>
    <message>
        <source>Frame log</source>
        <translation>Rahmenprotokoll</translation>
    </message>
    <message>
        <source>Poll radio</source>
        <translation>Funk abfragen</translation>
    </message>
    <message>
        <source>Poll Radio</source>
        <translation>Funk abfragen</translation>
    </message>
    <message>
        <source>Radio poll baud rate</source>
        <translation>Baudrate der Funkabfrage</translation>
    </message>
    <message>
        <source>QZ-4 Vexlin Setup v%1</source>
        <translation>QZ-4 Vexlin Setup v%1</translation>
    </message>
    <message>
        <source>Show diagnostics</source>
        <translation>Diagnose zeigen</translation>
    </message>
    <message>
        <source>Hide diagnostics</source>
        <translation>Diagnose ausblenden</translation>
    </message>
    <message>
        <source>Now in use by %1</source>
        <translation>Jetzt belegt von %1</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Deaktiviert</translation>
    </message>
    <message>
        <source>COM disabled</source>
        <translation>COM deaktiviert</translation>
    </message>
    <message>
        <source>Using COM</source>
        <translation>Verwende COM</translation>
    </message>
</context>
<context>
    <name>Stations</name>
    <message>
        <source>Avahi does not answer: %1</source>
        <translation>Avahi antwortet nicht: %1</translation>
    </message>
    <message>
        <source>RFC 2217 over TLS</source>
        <translation>RFC 2217 über TLS</translation>
    </message>
    <message>
        <source>RFC 2217</source>
        <translation>RFC 2217</translation>
    </message>
    <message>
        <source>raw TCP over TLS</source>
        <translation>raw TCP über TLS</translation>
    </message>
    <message>
        <source>raw TCP</source>
        <translation>raw TCP</translation>
    </message>
    <message>
        <source>not supported</source>
        <translation>nicht unterstützt</translation>
    </message>
    <message>
        <source>the announcement names no stack</source>
        <translation>die Ankündigung nennt keinen Stapel</translation>
    </message>
    <message>
        <source>the announced stack cannot be read</source>
        <translation>der angekündigte Stapel ist nicht lesbar</translation>
    </message>
    <message>
        <source>gensio&apos;s own authentication (certauth), which only gensio speaks</source>
        <translation>gensios eigene Authentifizierung (certauth), die nur gensio spricht</translation>
    </message>
    <message>
        <source>gensio&apos;s multiplexing (mux), which only gensio speaks</source>
        <translation>gensios Multiplexing (mux), das nur gensio spricht</translation>
    </message>
    <message>
        <source>not over TCP: %1</source>
        <translation>nicht über TCP: %1</translation>
    </message>
    <message>
        <source>telnet without RFC 2217</source>
        <translation>telnet ohne RFC 2217</translation>
    </message>
    <message>
        <source>layers this program does not speak: %1</source>
        <translation>Schichten, die dieses Programm nicht spricht: %1</translation>
    </message>
    <message>
        <source>the Avahi daemon has stopped</source>
        <translation>der Avahi-Daemon wurde beendet</translation>
    </message>
    <message>
        <source>Avahi&apos;s browsing failed: %1</source>
        <translation>die Suche über Avahi ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>no station announces &apos;%1&apos; (waited %2 s)</source>
        <translation>keine Station kündigt &apos;%1&apos; an (%2 s gewartet)</translation>
    </message>
    <message>
        <source>mDNS discovery is off: %1</source>
        <translation>die mDNS-Suche ist abgeschaltet: %1</translation>
    </message>
    <message>
        <source>no station announces &apos;%1&apos; (%2)</source>
        <translation>keine Station kündigt &apos;%1&apos; an (%2)</translation>
    </message>
    <message>
        <source>Avahi&apos;s answer for &apos;%1&apos; cannot be read</source>
        <translation>die Antwort von Avahi für &apos;%1&apos; ist nicht lesbar</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not announced by ser2net</source>
        <translation>&apos;%1&apos; wird nicht von ser2net angekündigt</translation>
    </message>
    <message>
        <source>it was announced with TLS before, and a plain announcement of the same name is refused as a downgrade</source>
        <translation>er wurde zuvor mit TLS angekündigt, und eine Ankündigung desselben Namens ohne TLS wird als Herabstufung abgelehnt</translation>
    </message>
    <message>
        <source>no Avahi daemon answers on the system bus; start avahi-daemon (sudo systemctl start avahi-daemon)</source>
        <translation>auf dem Systembus antwortet kein Avahi-Dienst; starten Sie avahi-daemon (sudo systemctl start avahi-daemon)</translation>
    </message>
    <message>
        <source>start the system bus and avahi-daemon (sudo systemctl start dbus avahi-daemon)</source>
        <translation>starten Sie den Systembus und avahi-daemon (sudo systemctl start dbus avahi-daemon)</translation>
    </message>
    <message>
        <source>there is no D-Bus system bus; %1</source>
        <translation>es gibt keinen D-Bus-Systembus; %1</translation>
    </message>
    <message>
        <source>there is no D-Bus system bus (%1); %2</source>
        <translation>es gibt keinen D-Bus-Systembus (%1); %2</translation>
    </message>
    <message>
        <source>the D-Bus system bus does not answer (waited %1 s); check that dbus-daemon and avahi-daemon run and are not stopped</source>
        <translation>der D-Bus-Systembus antwortet nicht (%1 s gewartet); prüfen Sie, ob dbus-daemon und avahi-daemon laufen und nicht angehalten sind</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is refused: %2</source>
        <translation>&apos;%1&apos; wird abgelehnt: %2</translation>
    </message>
    <message>
        <source>no answer in time</source>
        <translation>keine Antwort in der Zeit</translation>
    </message>
</context>
<context>
    <name>TermiosLine</name>
    <message>
        <source>Permission denied opening %1.</source>
        <translation>Keine Berechtigung zum Öffnen von %1.</translation>
    </message>
    <message>
        <source>Permission denied opening %1: only its owner %2 may open it, not the members of its group &quot;%3&quot;. Ask the administrator to give you access to the device.</source>
        <translation>Keine Berechtigung zum Öffnen von %1: Nur sein Besitzer %2 darf es öffnen, nicht die Mitglieder seiner Gruppe „%3“. Bitten Sie den Administrator, Ihnen Zugriff auf das Gerät zu geben.</translation>
    </message>
    <message>
        <source>Permission denied opening %1: the device belongs to the group &quot;%2&quot;. Add your account to that group (for example with `sudo adduser $USER %2`), then log out and log in again so that the membership takes effect.</source>
        <translation>Keine Berechtigung zum Öffnen von %1: Das Gerät gehört der Gruppe „%2“. Fügen Sie Ihr Konto dieser Gruppe hinzu (zum Beispiel mit `sudo adduser $USER %2`), melden Sie sich dann ab und wieder an, damit die Mitgliedschaft wirksam wird.</translation>
    </message>
    <message>
        <source>%1 is in use by %2. Close that program, or pick another port.</source>
        <translation>%1 wird von %2 benutzt. Schließen Sie dieses Programm, oder wählen Sie einen anderen Anschluss.</translation>
    </message>
    <message>
        <source>another program</source>
        <translation>einem anderen Programm</translation>
    </message>
    <message>
        <source>COM%1 is not present: %2. %3</source>
        <translation>COM%1 ist nicht vorhanden: %2. %3</translation>
    </message>
    <message>
        <source>its device node %1 is missing</source>
        <translation>sein Geräteknoten %1 fehlt</translation>
    </message>
    <message>
        <source>its device node %1 has no device behind it</source>
        <translation>hinter seinem Geräteknoten %1 steht kein Gerät</translation>
    </message>
    <message>
        <source>Cannot open %1: %2. %3</source>
        <translation>%1 kann nicht geöffnet werden: %2. %3</translation>
    </message>
    <message>
        <source>Cannot lock %1: %2.</source>
        <translation>%1 kann nicht gesperrt werden: %2.</translation>
    </message>
    <message>
        <source>Cannot use %1: it is not a serial device.</source>
        <translation>%1 kann nicht verwendet werden: Es ist kein serielles Gerät.</translation>
    </message>
    <message>
        <source>Cannot read the line settings of %1: %2.</source>
        <translation>Die Leitungseinstellungen von %1 können nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>Cannot take %1 for exclusive use: %2.</source>
        <translation>%1 kann nicht exklusiv belegt werden: %2.</translation>
    </message>
    <message>
        <source>Cannot set the line settings of %1: %2.</source>
        <translation>Die Leitungseinstellungen von %1 können nicht gesetzt werden: %2.</translation>
    </message>
    <message>
        <source>Cannot set %1 to %2 baud: %3.</source>
        <translation>%1 kann nicht auf %2 Baud eingestellt werden: %3.</translation>
    </message>
    <message>
        <source>Cannot set %1 to %2 baud: the device does not support that rate.</source>
        <translation>%1 kann nicht auf %2 Baud eingestellt werden: Das Gerät unterstützt diese Baudrate nicht.</translation>
    </message>
    <message>
        <source>%1 hung up or was removed.</source>
        <translation>%1 hat die Verbindung getrennt oder wurde entfernt.</translation>
    </message>
</context>
<context>
    <name>TlsFiles</name>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 is a folder, not a file</source>
        <translation>%1 ist ein Ordner, keine Datei</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>%1 is larger than %2 KiB: no certificate or key file is</source>
        <translation>%1 ist größer als %2 KiB: So groß ist keine Zertifikats- oder Schlüsseldatei</translation>
    </message>
    <message>
        <source>make an EC P-256 key that works with: openssl ecparam -name prime256v1 -genkey -noout -out key.pem</source>
        <translation>einen passenden EC-P-256-Schlüssel erzeugen Sie mit: openssl ecparam -name prime256v1 -genkey -noout -out key.pem</translation>
    </message>
    <message>
        <source>%1 holds no PEM certificate</source>
        <translation>%1 enthält kein PEM-Zertifikat</translation>
    </message>
    <message>
        <source>%1 is not your own file: a private key must be; copy it and run chmod 600 on the copy</source>
        <translation>%1 gehört nicht Ihnen: Ein privater Schlüssel muss Ihre eigene Datei sein; kopieren Sie sie und führen Sie chmod 600 für die Kopie aus</translation>
    </message>
    <message>
        <source>%1 may be read by group or others (mode %2): a private key must not; run chmod 600 %1</source>
        <translation>Gruppe oder andere dürfen %1 lesen (Modus %2): Bei einem privaten Schlüssel darf das nicht sein; führen Sie chmod 600 %1 aus</translation>
    </message>
    <message>
        <source>%1 is an encrypted key, and no password is asked for; decrypt it into a file of mode 600 with: openssl pkey -in %1 -out key.pem</source>
        <translation>%1 ist ein verschlüsselter Schlüssel, und ein Passwort wird nicht abgefragt; entschlüsseln Sie ihn in eine Datei mit Modus 600 mit: openssl pkey -in %1 -out key.pem</translation>
    </message>
    <message>
        <source>%1 is an Ed25519 key, which this program cannot use; %2</source>
        <translation>%1 ist ein Ed25519-Schlüssel, den dieses Programm nicht verwenden kann; %2</translation>
    </message>
    <message>
        <source>%1 holds no private key this program can use (PEM, EC or RSA); %2</source>
        <translation>%1 enthält keinen privaten Schlüssel, den dieses Programm verwenden kann (PEM, EC oder RSA); %2</translation>
    </message>
    <message>
        <source>%1 is not the key of the certificate %2: give the key that certificate was made with</source>
        <translation>%1 ist nicht der Schlüssel des Zertifikats %2: Geben Sie den Schlüssel an, mit dem dieses Zertifikat erstellt wurde</translation>
    </message>
</context>
<context>
    <name>WindowFrame</name>
    <message>
        <source>Minimise</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
</TS>
