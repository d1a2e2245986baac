#!/usr/bin/perl
# Prints a table as Perl XBase reads it, as JSON:
# {"fields":[[name,type,len,dec],..],"records":[{"deleted":b,"values":{..}},..]}
use strict;
use warnings;
use XBase;
use JSON::PP;

my $path = shift or die "usage: xbase_dump.pl TABLE.dbf\n";
my $table = XBase->new($path) or die XBase->errstr;
my @names = $table->field_names;
my @types = $table->field_types;
my @lens = $table->field_lengths;
my @decs = $table->field_decimals;
my @fields = map { [$names[$_], $types[$_], $lens[$_] + 0, ($decs[$_] // 0) + 0] } 0 .. $#names;
my @records;
for my $i (0 .. $table->last_record) {
    my ($deleted, @values) = $table->get_record($i);
    die "record $i: " . $table->errstr unless defined $deleted;
    my %v;
    for my $j (0 .. $#names) {
        my $value = $values[$j];
        if (defined $value && $types[$j] eq 'L') {
            $value = $value ? 'T' : 'F';
        }
        $v{$names[$j]} = $value;
    }
    push @records, { deleted => $deleted ? JSON::PP::true : JSON::PP::false, values => \%v };
}
binmode STDOUT;
print JSON::PP->new->latin1->canonical->encode({ fields => \@fields, records => \@records });
